import type { InputHTMLAttributes, ReactNode, Ref } from "react";

export interface TextFieldProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  "value" | "onChange"
> {
  /** The visible label; it names the input for assistive technology too. */
  label: ReactNode;
  value: string;
  onValueChange: (value: string) => void;
  ref?: Ref<HTMLInputElement>;
}

/** A labelled one-line input in the shared field style. */
export function TextField({
  label,
  value,
  onValueChange,
  ref,
  type = "text",
  ...input
}: TextFieldProps) {
  return (
    <label className="kv-field">
      <span className="kv-field__label">{label}</span>
      <input
        {...input}
        ref={ref}
        type={type}
        value={value}
        onChange={(event) => {
          onValueChange(event.target.value);
        }}
      />
    </label>
  );
}
