// Where a role's cached sections live. A section is addressed by a cache
// scope and a key; the scope says whose copy it is. Every role has its own
// scope; a teacher's sections that do not depend on the active class (the
// campus's assessments, notes and curriculum) sit in a shared scope, so a
// class switch reuses them instead of fetching them again.

/** The parts of a session record the cache scopes depend on. */
export interface ScopeSession {
  token: string;
  user: {
    id: string;
    role?: string;
    schoolId?: string | null;
    hasClassTeacherRole?: boolean;
    children?: Record<string, unknown>[];
  };
  activeCampusId: string | null;
  activeClassId: string | null;
}

export interface CacheScopes {
  /** The scope of the sections that belong to this user (and class). */
  own: string;
  /** The scope of the sections shared across a teacher's classes. */
  shared: string;
  /** The campus the scopes were built for. */
  campus: string;
}

/** Stands for the campus or class when the session names none. */
export const DEFAULT_SCOPE_PART = "default";

function given(value: string | null | undefined): value is string {
  return typeof value === "string" && value.trim() !== "";
}

/**
 * The campus a session's sections belong to: the explicit campus, else the
 * session's active campus, else the user's school, else "default".
 */
export function sectionCampus(
  session: ScopeSession,
  explicitCampusId?: string | null,
): string {
  if (given(explicitCampusId)) return explicitCampusId;
  if (given(session.activeCampusId)) return session.activeCampusId;
  if (given(session.user.schoolId)) return session.user.schoolId;
  return DEFAULT_SCOPE_PART;
}

/** The own and shared cache scopes of a session, by its user's role. */
export function cacheScopes(
  session: ScopeSession,
  explicitCampusId?: string | null,
): CacheScopes {
  const { id, role } = session.user;
  const campus = sectionCampus(session, explicitCampusId);
  const same = (scope: string): CacheScopes => ({
    own: scope,
    shared: scope,
    campus,
  });
  switch (role) {
    case "DIRECTOR":
      return same(`director:${id}`);
    case "ADMIN":
      return same(`admin:${id}:${campus}`);
    case "TEACHER": {
      const cls = given(session.activeClassId)
        ? session.activeClassId
        : DEFAULT_SCOPE_PART;
      return {
        own: `teacher:${id}:${cls}`,
        shared: `teacher_hub:${id}:${campus}`,
        campus,
      };
    }
    case "STUDENT":
      return same(`student:${id}`);
    case "PARENT":
      return same(`parent:${id}`);
    default:
      // A role the client does not know keeps its sections apart all the same.
      return same(`user:${id}`);
  }
}
