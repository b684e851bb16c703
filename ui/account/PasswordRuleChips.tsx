// The password rules as chips that turn green when met.
import { passwordRuleChecks, type PasswordRuleSet } from "./passwordRules";

import "./PasswordRuleChips.css";

export function PasswordRuleChips({
  password,
  set,
}: {
  password: string;
  set: PasswordRuleSet;
}) {
  return (
    <ul className="kv-rule-chips" aria-label="Password requirements">
      {passwordRuleChecks(password, set).map((check) => (
        <li
          key={check.label}
          className={`kv-rule-chip${check.met ? " kv-rule-chip--met" : ""}`}
        >
          <span aria-hidden="true">{check.met ? "✓" : "•"}</span> {check.label}
          <span className="visually-hidden">
            {check.met ? " (met)" : " (not met)"}
          </span>
        </li>
      ))}
    </ul>
  );
}
