// A password input with its "Show" / "Hide" button. The shown state is the
// input's own unless the caller holds it (one toggle for two fields).
import { useState, type InputHTMLAttributes } from "react";

export type PasswordInputProps = Omit<
  InputHTMLAttributes<HTMLInputElement>,
  "type"
> & {
  shown?: boolean;
  onShownChange?: (shown: boolean) => void;
};

export function PasswordInput({
  shown: heldShown,
  onShownChange,
  ...input
}: PasswordInputProps) {
  const [ownShown, setOwnShown] = useState(false);
  const shown = heldShown ?? ownShown;
  return (
    <span className="kv-field__with-action">
      <input {...input} type={shown ? "text" : "password"} />
      <button
        type="button"
        className="kv-field__action"
        aria-label={shown ? "Hide password" : "Show password"}
        aria-pressed={shown}
        onClick={() => {
          setOwnShown(!shown);
          onShownChange?.(!shown);
        }}
      >
        {shown ? "Hide" : "Show"}
      </button>
    </span>
  );
}
