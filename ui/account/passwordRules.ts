// The password rules shown as chips on the registration forms and in the
// reset dialog. The registration forms want one of six symbols; the reset
// dialog accepts any character that is not a letter, digit or blank.

export type PasswordRuleSet = "registration" | "reset";

export interface PasswordRuleCheck {
  label: string;
  met: boolean;
}

const REGISTRATION_SYMBOLS = /[@$!%*?&]/;
const RESET_SPECIAL = /[^A-Za-z0-9\s]/;

export function passwordRuleChecks(
  password: string,
  set: PasswordRuleSet,
): PasswordRuleCheck[] {
  return [
    { label: "8+ chars", met: password.length >= 8 },
    { label: "Uppercase", met: /[A-Z]/.test(password) },
    { label: "Lowercase", met: /[a-z]/.test(password) },
    { label: "Number", met: /\d/.test(password) },
    set === "registration"
      ? {
          label: "Symbol (@$!%*?&)",
          met: REGISTRATION_SYMBOLS.test(password),
        }
      : { label: "Special char", met: RESET_SPECIAL.test(password) },
  ];
}

export function passwordMeetsRules(
  password: string,
  set: PasswordRuleSet,
): boolean {
  return passwordRuleChecks(password, set).every((check) => check.met);
}
