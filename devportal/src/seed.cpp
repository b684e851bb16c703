/*
 * Turns a seed JSON document into store rows and into the list of demo logins. readSeed parses the
 * file, loadSeed writes its tenants inside one transaction, and demoAccountsOf reads the same JSON
 * without touching the store. Within a tenant, the order is group, campuses with their exams,
 * users, parent links, campus records and then notifications, because later steps refer to or
 * query rows written by earlier ones. Helpers report bad input by throwing std::invalid_argument,
 * which loadSeed turns into a failed Result. Passwords do not go into the user rows here; they are
 * handed to the portal's SeedPasswords object, whose callback stores the hashes later.
 */
#include "seed.h"

#include "auth.h"
#include "exams.h"
#include "server.h"
#include "store.h"
#include "totp.h"

#include <fstream>
#include <sstream>

namespace korvane::devportal {

namespace {

// Milliseconds in a day: 24 * 60 * 60 * 1000. Being 64-bit, it also widens the int day counts it
// is multiplied with; 300 days is 25920000000 ms, which does not fit in 32 bits.
constexpr std::int64_t kDayMs = 86400000;

// Treats a blank value like a missing one, so "   " gives nullopt. A value with other characters
// comes back as written, with its outer spaces kept.
std::optional<std::string> nonEmpty(const Json& j, const char* key) {
  auto v = optStr(j, key);
  if (v && trim(*v).empty()) return std::nullopt;
  return v;
}

// For fields a row cannot do without. Throws with the place and the key, for example: user u1:
// missing "role". The exception ends the whole load, so call it only under loadSeed's try block.
std::string required(const Json& j, const char* key, const std::string& where) {
  auto v = nonEmpty(j, key);
  if (!v) throw std::invalid_argument(where + ": missing \"" + key + "\"");
  return *v;
}

// Time stamp for an entry that is daysAgo days old, plus a fixed two hours, so an entry without
// daysAgo is still in the past. With daysAgo 3 it is 259200000 + 7200000 = 266400000 ms, or 74
// hours, before now.
std::int64_t ago(const Json& j) {
  int days = j.value("daysAgo", 0);
  return nowMs() - days * kDayMs - 3600000LL * 2;
}

// The calendar is written once in the seed but stored once per campus, so the campus code makes
// each copy's id distinct: key "term1" at code "MAIN" becomes "term1_MAIN". Bills, score
// submissions and report statuses name terms by the bare key and must go through this function
// too. Two campuses sharing a code would produce the same ids.
std::string calendarId(const std::string& key, const std::string& campusCode) {
  return key + "_" + campusCode;
}

// Campuses keep the seed's order: each is created one second after the one before.
void loadCampus(Store& store, const Json& tenant, const Json& campus, const Json& calendar,
                std::int64_t createdAt) {
  std::string where = "campus " + str(campus, "id");
  // These two checks also cover loadCampusRecords, which later reads id and code directly from the
  // same JSON.
  std::string id = required(campus, "id", where);
  std::string code = required(campus, "code", where);
  std::int64_t now = nowMs();
  store
      .prepare(
          "INSERT INTO schools (id, group_id, name, campus_name, address, theme_primary, "
          "theme_secondary, created_at) VALUES (?,?,?,?,?,?,?,?)")
      .bind(id, tenant["id"].get<std::string>(), required(campus, "name", where),
            nonEmpty(campus, "campusName"), nonEmpty(campus, "address"),
            nonEmpty(campus, "themePrimary"), nonEmpty(campus, "themeSecondary"), createdAt)
      .run();
  // Copies the shared calendar for this campus. It has to come before the bills below, which look
  // up their term's session in the rows written here.
  for (const Json& session : calendar) {
    std::string sid = calendarId(session["key"], code);
    store
        .prepare(
            "INSERT INTO academic_sessions (id, school_id, name, is_active, start_date, end_date) "
            "VALUES (?,?,?,?,?,?)")
        .bind(sid, id, session["name"].get<std::string>(), session.value("active", false),
              nonEmpty(session, "startDate"), nonEmpty(session, "endDate"))
        .run();
    // Terms are numbered from 1 in seed order, starting again for each session, so reordering them
    // in the seed changes their ordinals.
    int ordinal = 1;
    for (const Json& term : session["terms"]) {
      store
          .prepare(
              "INSERT INTO terms (id, session_id, school_id, name, ordinal, is_active, "
              "start_date, end_date) VALUES (?,?,?,?,?,?,?,?)")
          .bind(calendarId(term["key"], code), sid, id, term["name"].get<std::string>(), ordinal++,
                term.value("active", false), nonEmpty(term, "startDate"), nonEmpty(term, "endDate"))
          .run();
    }
  }
  // Classes are numbered across the campus in the same way. Each class row goes in ahead of its
  // arms, which carry its id.
  int ordinal = 1;
  for (const Json& cls : campus.value("classes", Json::array())) {
    std::string cid = required(cls, "id", where + " class");
    store.prepare("INSERT INTO classes (id, school_id, name, ordinal) VALUES (?,?,?,?)")
        .bind(cid, id, required(cls, "name", cid), ordinal++)
        .run();
    for (const Json& arm : cls.value("arms", Json::array())) {
      store.prepare("INSERT INTO class_arms (id, class_id, school_id, name) VALUES (?,?,?,?)")
          .bind(required(arm, "id", cid + " arm"), cid, id, required(arm, "name", cid + " arm"))
          .run();
    }
  }
  for (const Json& subject : campus.value("subjects", Json::array())) {
    std::string subId = required(subject, "id", where + " subject");
    store.prepare("INSERT INTO subjects (id, school_id, name, code) VALUES (?,?,?,?)")
        .bind(subId, id, required(subject, "name", subId), nonEmpty(subject, "code"))
        .run();
    // Links the subject to the classes that take it. The id is built from both, so subject "sub1"
    // in class "c1" gives "plc_sub1_c1"; listing a class twice under one subject would repeat that
    // id.
    for (const Json& cls : subject.value("classes", Json::array())) {
      store
          .prepare(
              "INSERT INTO subject_placements (id, school_id, subject_id, class_id) "
              "VALUES (?,?,?,?)")
          .bind("plc_" + subId + "_" + cls.get<std::string>(), id, subId, cls.get<std::string>())
          .run();
    }
  }
  for (const Json& bill : campus.value("bills", Json::array())) {
    double total = 0;
    // The total is computed from the items and not read from the seed, so the two cannot disagree:
    // items of 1500 and 250.5 store 1750.5. An item without a numeric amount makes get throw and
    // ends the load.
    for (const Json& item : bill["items"]) total += item["amount"].get<double>();
    std::string term = calendarId(bill["term"], code);
    // A bill names only its term; the session comes from the term row. If the key matches no term
    // of this campus, the lookup is null and the bill is bound without a session.
    Json termRow = store.first("SELECT session_id AS s FROM terms WHERE id = ?", term);
    store
        .prepare(
            "INSERT INTO bills (id, school_id, class_id, term_id, session_id, title, "
            "description, status, items_json, total_amount, created_at) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?)")
        .bind(required(bill, "id", where + " bill"), id, nonEmpty(bill, "classId"), term,
              termRow.is_null() ? std::optional<std::string>() : std::optional(str(termRow, "s")),
              required(bill, "title", where + " bill"), nonEmpty(bill, "description"),
              bill.value("status", "PUBLISHED"), bill["items"].dump(), total, now - 20 * kDayMs)
        .run();
  }
  for (const Json& a : campus.value("announcements", Json::array())) {
    // Roles are joined with commas and no spaces: ["TEACHER", "PARENT"] becomes "TEACHER,PARENT".
    // With no roles the column is bound as nullopt rather than an empty string.
    std::string audience;
    for (const Json& role : a.value("audience", Json::array())) {
      if (!audience.empty()) audience += ',';
      audience += role.get<std::string>();
    }
    store
        .prepare(
            "INSERT INTO notifications (id, group_id, school_id, audience, source, title, body, "
            "sender_name, route_tab, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)")
        .bind(required(a, "id", where + " announcement"), tenant["id"].get<std::string>(), id,
              audience.empty() ? std::optional<std::string>() : std::optional(audience),
              a.value("source", "SCHOOL_ANNOUNCEMENT"), required(a, "title", where),
              required(a, "body", where), nonEmpty(a, "senderName"), nonEmpty(a, "routeTab"),
              ago(a))
        .run();
  }
}

// Second pass over a campus, run once the tenant's users are loaded. The submissions name
// teachers, and the report statuses are made by querying the students table, which gets this
// campus's students from loadUser.
void loadCampusRecords(Store& store, const Json& campus) {
  std::string id = campus["id"];
  std::string code = campus["code"];
  for (const Json& s : campus.value("scoreSubmissions", Json::array())) {
    std::string term = calendarId(s["term"], code);
    Json termRow = store.first("SELECT session_id AS s FROM terms WHERE id = ?", term);
    store
        .prepare(
            "INSERT INTO score_submissions (id, school_id, teacher_user_id, subject_id, "
            "class_id, class_arm_id, term_id, session_id, status, created_at) VALUES "
            "(?,?,?,?,?,?,?,?,?,?)")
        .bind(required(s, "id", "score submission"), id, required(s, "teacher", "submission"),
              required(s, "subjectId", "submission"), required(s, "classId", "submission"),
              nonEmpty(s, "armId"), term, str(termRow, "s"), s.value("status", "PENDING"), ago(s))
        .run();
  }
  // Writes one report status per student of the campus for each term listed under the given key.
  // Two terms and 30 students give 60 rows. Students inserted after this runs would get none.
  auto statuses = [&](const char* key, bool published) {
    for (const Json& t : campus.value(key, Json::array())) {
      std::string term = calendarId(t, code);
      Json termRow = store.first("SELECT session_id AS s FROM terms WHERE id = ?", term);
      Stmt students = store.prepare("SELECT id FROM students WHERE school_id = ?");
      students.bind(id);
      while (students.step()) {
        // The id joins student and term, so a term belongs in one of the two lists below; naming
        // it in both would produce the same id twice for every student.
        store
            .prepare(
                "INSERT INTO report_statuses (id, student_id, school_id, term_id, session_id, "
                "is_published) VALUES (?,?,?,?,?,?)")
            .bind("rps_" + students.text(0) + "_" + term, students.text(0), id, term,
                  str(termRow, "s"), published)
            .run();
      }
    }
  };
  statuses("publishedTerms", true);
  statuses("pendingTerms", false);
}

// Writes a user row and the rows that hang on it: backup codes, the student record and teaching
// assignments. The group and the user's campus must already be loaded. The server key must be set
// as well, since it goes into sealing the TOTP secret and hashing the backup codes.
void loadUser(Portal& portal, const Json& tenant, const Json& u) {
  Store& store = portal.store();
  std::string where = "user " + str(u, "id");
  std::string id = required(u, "id", where);
  std::string role = required(u, "role", where);
  std::string groupId = tenant["id"];
  std::optional<std::string> schoolId = nonEmpty(u, "schoolId");
  // Only a DIRECTOR may lack a campus. The student branch below relies on this check when it
  // dereferences schoolId.
  if (role != "DIRECTOR" && !schoolId) throw std::invalid_argument(where + ": missing schoolId");
  // Students give their name in two parts, which the students table also stores separately; other
  // roles give one "name". First name "Ada" and last name "Obi" make the user name "Ada Obi".
  std::string name = role == "STUDENT"
                         ? required(u, "firstName", where) + " " + required(u, "lastName", where)
                         : required(u, "name", where);
  std::optional<std::string> email = nonEmpty(u, "email");
  std::optional<std::string> sealedSecret;
  if (u.contains("twoFactor")) {
    // Only the sealed form of the secret goes into the row. A failure to seal stops the load, so
    // no user listed with two-factor is stored without it.
    auto sealed = seal(portal.serverKey(), required(u["twoFactor"], "secret", where));
    if (!sealed) throw std::invalid_argument(where + ": " + sealed.error().message);
    sealedSecret = sealed.value();
  }
  // password_hash is left out on purpose of the column list: the hash arrives later through an
  // UPDATE that matches only rows where it is still NULL. email_lc holds a lower-case copy beside
  // the email as written.
  store
      .prepare(
          "INSERT INTO users (id, group_id, school_id, role, name, email, email_lc, role_title, "
          "phone, gender, must_change_password, totp_secret_sealed, created_at) VALUES "
          "(?,?,?,?,?,?,?,?,?,?,?,?,?)")
      .bind(id, groupId, schoolId, role, name, email,
            email ? std::optional(lower(*email)) : std::nullopt, nonEmpty(u, "roleTitle"),
            nonEmpty(u, "phone"), nonEmpty(u, "gender"), u.value("mustChangePassword", false),
            sealedSecret, nowMs() - 300 * kDayMs)
      .run();
  if (u.contains("twoFactor")) {
    for (const Json& code : u["twoFactor"].value("backupCodes", Json::array())) {
      // Codes are normalised before hashing, so the seed may write them in a readable form. Code
      // that checks one must apply the same normalisation and the same key, or the hashes will not
      // match.
      store.prepare("INSERT INTO backup_codes (user_id, code_hash) VALUES (?,?)")
          .bind(id,
                backupCodeHash(portal.serverKey(), normaliseBackupCode(code.get<std::string>())))
          .run();
    }
  }
  // Queued by user id; the hashing threads are started by Portal::start after the seed is in the
  // store.
  portal.seedPasswords().add(id, required(u, "password", where));

  // A student has two ids: the user id for the login and studentId for the school record. Parent
  // links and report statuses use the latter.
  if (role == "STUDENT") {
    std::string adm = required(u, "admissionNumber", where);
    store
        .prepare(
            "INSERT INTO students (id, user_id, school_id, first_name, last_name, middle_name, "
            "admission_number, admission_lc, gender, date_of_birth, class_id, class_arm_id, "
            "parent_name, parent_phone, parent_email, address, created_at) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
        .bind(required(u, "studentId", where), id, *schoolId, required(u, "firstName", where),
              required(u, "lastName", where), nonEmpty(u, "middleName"), adm, lower(adm),
              nonEmpty(u, "gender"), nonEmpty(u, "dateOfBirth"), nonEmpty(u, "classId"),
              nonEmpty(u, "armId"), nonEmpty(u, "parentName"), nonEmpty(u, "parentPhone"),
              nonEmpty(u, "parentEmail"), nonEmpty(u, "address"), nowMs() - 300 * kDayMs)
        .run();
  }
  for (const Json& c : u.value("classTeacherOf", Json::array())) {
    store
        .prepare(
            "INSERT INTO class_teacher_assignments (id, teacher_user_id, school_id, class_id, "
            "class_arm_id) VALUES (?,?,?,?,?)")
        .bind(required(c, "id", where), id, *schoolId, required(c, "classId", where),
              nonEmpty(c, "armId"))
        .run();
  }
  for (const Json& t : u.value("teaches", Json::array())) {
    store
        .prepare(
            "INSERT INTO subject_assignments (id, teacher_user_id, school_id, subject_id, "
            "class_id, class_arm_id) VALUES (?,?,?,?,?,?)")
        .bind(required(t, "id", where), id, *schoolId, required(t, "subjectId", where),
              required(t, "classId", where), nonEmpty(t, "armId"))
        .run();
  }
}

}  // namespace

// A bare name is looked up in the seed folder, so "demo" becomes demo.json there. Anything with a
// slash, or a name longer than five characters ending in .json, is used unchanged. The length test
// keeps a lone ".json" from counting as a file name.
std::filesystem::path seedPath(const std::string& nameOrPath) {
  if (nameOrPath.find('/') != std::string::npos ||
      (nameOrPath.size() > 5 && nameOrPath.ends_with(".json"))) {
    return nameOrPath;
  }
  return std::filesystem::path(KORVANE_DEVPORTAL_SEED_DIR) / (nameOrPath + ".json");
}

Result<Json> readSeed(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return fail("Seed file not found: " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  // The false argument makes the parser return a discarded value instead of throwing. Only the
  // outer shape is checked here; missing fields inside a tenant come to light in loadSeed.
  Json seed = Json::parse(text.str(), nullptr, false);
  if (seed.is_discarded() || !seed.is_object() || !seed.contains("tenants")) {
    return fail("Seed file " + file.string() + " is not a valid seed.");
  }
  return seed;
}

// Expects a seed that passed readSeed and a store without these rows, since it only inserts. The
// store lock is held for the whole load, so other users of that lock see either nothing or the
// finished seed.
Result<bool> loadSeed(Portal& portal, const Json& seed) {
  Store& store = portal.store();
  auto lock = store.lock();
  try {
    // Lives inside the try block, so an exception destroys it before the catch runs and commit is
    // not reached.
    Transaction tx(store);
    Json calendar = seed.value("calendar", Json::array());
    for (const Json& tenant : seed["tenants"]) {
      std::string where = "tenant " + str(tenant, "subdomain");
      store
          .prepare(
              "INSERT INTO groups (id, name, subdomain, email, logo_url, theme_primary, "
              "theme_secondary, offline_auth_max_days, is_multi_campus, is_demo_locked, "
              "created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)")
          .bind(required(tenant, "id", where), required(tenant, "name", where),
                lower(required(tenant, "subdomain", where)), nonEmpty(tenant, "email"),
                nonEmpty(tenant, "logoUrl"), tenant.value("themePrimary", "#141f52"),
                tenant.value("themeSecondary", "#FFD633"), tenant.value("offlineAuthMaxDays", 0),
                tenant.value("multiCampus", false), tenant.value("demoLocked", false),
                nowMs() - 500 * kDayMs)
          .run();
      // Campuses start 400 days back, after the group's 500 and before the users' 300, so creation
      // times follow the order school, campus, people.
      std::int64_t createdAt = nowMs() - 400 * kDayMs;
      for (const Json& campus : tenant["campuses"]) {
        loadCampus(store, tenant, campus, calendar, createdAt);
        createdAt += 1000;
        // Each exam is taken by value because schoolId is added to it, while the seed itself is
        // const. The seed lists exams under their campus, so that id comes from the enclosing
        // object.
        for (Json exam : campus.value("exams", Json::array())) {
          exam["schoolId"] = campus["id"];
          auto saved = putExam(store, exam);
          if (!saved) {
            throw std::invalid_argument("exam " + str(exam, "id") + ": " + saved.error().message);
          }
        }
      }
      for (const Json& u : tenant["users"]) loadUser(portal, tenant, u);
      // A separate loop, because a parent may be listed before the child. By now all students of
      // the tenant exist, whatever the order. The entries in "children" are student ids, not user
      // ids.
      for (const Json& u : tenant["users"]) {
        for (const Json& child : u.value("children", Json::array())) {
          store
              .prepare(
                  "INSERT INTO parent_children (parent_user_id, student_id, created_at) "
                  "VALUES (?,?,?)")
              .bind(u["id"].get<std::string>(), child.get<std::string>(), nowMs())
              .run();
        }
      }
      for (const Json& campus : tenant["campuses"]) loadCampusRecords(store, campus);
      for (const Json& n : tenant.value("notifications", Json::array())) {
        // One time for every copy: the copies of a circular are told apart
        // from other circulars by their title and time.
        const std::int64_t sentAt = ago(n);
        for (const Json& userId : n["userIds"]) {
          std::string nid = required(n, "id", where + " notification");
          // Several recipients need one row each with its own id: "n1" sent to u1 and u2 becomes
          // "n1_u1" and "n1_u2". With a single recipient the id stays "n1".
          if (n["userIds"].size() > 1) nid += "_" + userId.get<std::string>();
          store
              .prepare(
                  "INSERT INTO notifications (id, group_id, school_id, user_id, source, title, "
                  "body, sender_name, route_tab, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)")
              .bind(nid, tenant["id"].get<std::string>(), nonEmpty(n, "schoolId"),
                    userId.get<std::string>(), required(n, "source", nid),
                    required(n, "title", nid), required(n, "body", nid), nonEmpty(n, "senderName"),
                    nonEmpty(n, "routeTab"), sentAt)
              .run();
        }
      }
    }
    // Reached only when every tenant loaded without an exception.
    tx.commit();
  } catch (const std::exception& e) {
    return fail(std::string("Seed could not be loaded: ") + e.what());
  }
  return true;
}

// Builds the login list from the seed's plain text, not from the store, which holds no readable
// passwords. It therefore also works when the data folder was filled by an earlier start.
std::vector<DemoAccount> demoAccountsOf(const Json& seed) {
  std::vector<DemoAccount> out;
  for (const Json& tenant : seed["tenants"]) {
    for (const Json& u : tenant.value("users", Json::array())) {
      DemoAccount a;
      a.subdomain = str(tenant, "subdomain");
      a.role = str(u, "role");
      a.name =
          a.role == "STUDENT" ? str(u, "firstName") + " " + str(u, "lastName") : str(u, "name");
      // What the person types to sign in: the admission number for students, the email for the
      // other roles.
      a.identifier = a.role == "STUDENT" ? str(u, "admissionNumber") : str(u, "email");
      a.password = str(u, "password");
      std::string note;
      if (u.contains("twoFactor")) {
        note = "two-factor: TOTP secret ";
        note += str(u["twoFactor"], "secret");
        note += ", backup codes";
        for (const Json& c : u["twoFactor"].value("backupCodes", Json::array())) {
          note += ' ';
          note += c.get<std::string>();
        }
      }
      // This assigns and does not append, so it replaces a two-factor note. The class teacher text
      // is appended: a user with both flags reads "temporary password (mustChangePassword); class
      // teacher".
      if (u.value("mustChangePassword", false)) note = "temporary password (mustChangePassword)";
      if (u.contains("classTeacherOf")) note += note.empty() ? "class teacher" : "; class teacher";
      // The child count replaces whatever the note held so far; one child gives "1 child", two
      // give "2 children".
      if (u.contains("children")) {
        note = std::to_string(u["children"].size()) +
               (u["children"].size() == 1 ? " child" : " children");
      }
      a.note = note;
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace korvane::devportal
