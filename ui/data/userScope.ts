// How stored keys and scopes belong to a user. Keys and scopes are built from
// parts joined by ":" ("parent:12:bootstrap", "teacher:12:c3"), so a user's id
// is one whole part of them. Matching by plain substring would let wiping user
// "12" take user "123"'s data with it; these rules match whole parts only.

/**
 * True when `userId` stands in `text` as whole ":"-separated parts: the whole
 * text, or bounded by ":" or the ends ("12", "x:12", "12:y", "parent:12:b";
 * not "parent:123:b", "x:112" or "session_12"). An empty id matches nothing.
 */
export function matchesUserSegment(text: string, userId: string): boolean {
  if (userId === "") return false;
  return `:${text}:`.includes(`:${userId}:`);
}

/** `text` for a LIKE pattern with ESCAPE '\': its `%`, `_` and `\` stand for themselves. */
export function escapeLike(text: string): string {
  return text.replace(/[\\%_]/g, "\\$&");
}
