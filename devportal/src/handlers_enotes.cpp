// E-Notes: study resources that teachers and administrators publish to a class, or to chosen
// arms of it. The files go up first through ENOTE_PRESIGNED and PUT /local-upload/...; the sync
// action ENOTE_CREATE (and POST /api/enotes, its online form) then registers one note per
// uploaded file, ENOTE_DELETE removes one, GET /api/enotes lists the notes a caller may read and
// GET /api/enotes/{id}/download serves a note's file to those same readers.
//
// Targeting. A batch names a subject and `targetArmIds`; the class of a note is the optional
// `classId` of the payload, else the class of its arms (all arms of one batch belong to one
// class), else the only class the subject is offered in on that campus, else none.
// Who reads a note:
// - teachers and administrators of its campus, and the director, see every note of the campus;
// - a student sees a note of the own campus when the note targets the student's arm; a note
//   without arm targets reaches the whole class, or, without a class, every class that takes
//   the subject;
// - a parent sees what the chosen child (`studentId`, which must be the parent's own child) would
//   see, or, without `studentId`, what any of the parent's children would see.
#include "files.h"
#include "routes.h"
#include "server.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace korvane::devportal {

namespace {

// readNote and enoteCreate repeat these limits as literals in their messages (25 MB, 50 MB, 50
// notes, 200 and 5000 characters), so a changed constant needs its message changed too. The braced
// std::int64_t operand keeps the product in 64 bits: 25 * 1024 * 1024 is 26,214,400 bytes.
constexpr std::int64_t kMaxFileBytes = std::int64_t{25} * 1024 * 1024;   // the largest upload slot
constexpr std::int64_t kMaxBatchBytes = std::int64_t{50} * 1024 * 1024;  // one publishing batch
constexpr std::size_t kMaxNotesPerBatch = 50;
constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kMaxDescription = 5000;
constexpr std::size_t kMaxFileName = 255;
constexpr std::size_t kMaxTypeText = 200;

// Judges the role alone. Campus access is a separate question: enoteCreate asks mayUseCampus for a
// campus named in the payload, and enoteDelete weighs ownership and campus together.
bool isPublisher(const Principal& user) {
  return user.role == "TEACHER" || user.role == "ADMIN" || user.role == "DIRECTOR";
}

// `index` is the zero-based place in the batch, so an untitled first note becomes "E-Note 1".
// readNote passes an empty title on purpose until the title has passed its checks, which keeps an
// overlong title out of the error text.
std::string quoted(const std::string& title, std::size_t index) {
  if (title.empty()) return "E-Note " + std::to_string(index + 1);
  return "E-Note \"" + title + "\"";
}

// The class a batch is published to, and its arms.
struct Target {
  // Unset means the note is stored without a class; reaches() then decides by the subjects placed
  // in the student's class.
  std::optional<std::string> classId;
  // Trimmed, without duplicates, in payload order. Empty means the note is not narrowed to arms.
  std::vector<std::string> armIds;
};

// Reads the arms first, then settles the class by precedence (payload, arms, sole placement), and
// last checks that the class takes the subject. enoteCreate calls it before the first insert, so a
// failure here rejects the whole batch with nothing written.
Result<Target> resolveTarget(Store& store, const std::string& campus, const std::string& subjectId,
                             const std::string& subjectName, const Json& payload) {
  Target t;
  const Json arms = payload.value("targetArmIds", Json());
  // A missing key and an explicit null both count as "no arms"; another non-array value, such as a
  // single id string, is refused instead of being ignored.
  if (!arms.is_null() && !arms.is_array()) return fail("targetArmIds must be a list of arm ids.");
  std::set<std::string> armClasses;
  for (const Json& a : arms.is_array() ? arms : Json::array()) {
    if (!a.is_string() || trim(a.get<std::string>()).empty()) {
      return fail("targetArmIds must be a list of arm ids.");
    }
    std::string armId = trim(a.get<std::string>());
    // Compared after trimming, so ["a1", " a1 ", "a2"] gives a1 and a2. Without this a repeated
    // arm would be inserted into enote_targets twice for the same note.
    if (std::find(t.armIds.begin(), t.armIds.end(), armId) != t.armIds.end()) continue;
    // The campus is part of the lookup, so an arm of another campus is reported as not found.
    Json row = store.first("SELECT class_id AS c FROM class_arms WHERE id = ? AND school_id = ?",
                           armId, campus);
    if (row.is_null()) return fail("Class arm " + armId + " was not found on this campus.");
    armClasses.insert(row["c"].get<std::string>());
    t.armIds.push_back(armId);
  }
  // armClasses is a set of class ids: two arms of class c1 leave one entry and pass, one arm each
  // of c1 and c2 leave two and fail. From here on it holds at most one class, which is what lets
  // the code below read just *begin().
  if (armClasses.size() > 1) return fail("Target arms must all belong to one class.");

  std::string classId = trim(str(payload, "classId"));
  if (!classId.empty()) {
    if (store.first("SELECT id FROM classes WHERE id = ? AND school_id = ?", classId, campus)
            .is_null()) {
      return fail("Class " + classId + " was not found on this campus.");
    }
    // A class named in the payload does not override the arms; the two must agree, or the note
    // would carry a class its arms are not part of.
    if (!armClasses.empty() && *armClasses.begin() != classId) {
      return fail("Target arms must all belong to one class.");
    }
  } else if (!armClasses.empty()) {
    classId = *armClasses.begin();
  } else {
    Json placed = store.rows(
        "SELECT DISTINCT class_id AS c FROM subject_placements WHERE subject_id = ? AND "
        "school_id = ?",
        subjectId, campus);
    // A guess is made just when it is unambiguous. One placed class is taken; none, or two and
    // more, leave classId empty and the batch is published without a class.
    if (placed.size() == 1) classId = placed[0]["c"].get<std::string>();
  }
  if (!classId.empty()) {
    // The count is a subquery rather than a join, so the class row comes back even with zero
    // placements and its name is at hand for the refusal. This also covers a class that came from
    // the payload or from the arms.
    Json offered = store.first(
        "SELECT c.name AS name, (SELECT COUNT(*) FROM subject_placements p WHERE "
        "p.subject_id = ?1 AND p.class_id = c.id) AS n FROM classes c WHERE c.id = ?2",
        subjectId, classId);
    if (offered["n"].get<std::int64_t>() == 0) {
      return fail(subjectName + " is not offered in " + offered["name"].get<std::string>() + ".");
    }
    t.classId = classId;
  }
  return t;
}

// A note that has passed readNote: text trimmed, missing file name and types filled in, ready to
// be bound to the insert without further checks.
struct NoteInput {
  std::string title;
  std::string description;
  std::string storagePath;
  std::string fileName;
  std::string mimeType;
  std::string fileType;
  // Bytes as recorded in the uploads row, not as claimed in the payload.
  std::int64_t fileSize = 0;
};

// One note of a batch, checked against the upload it names (which must be in the tenant's
// storage: a note is never stored pointing at a file that did not arrive).
Result<NoteInput> readNote(Store& store, const std::string& groupId, const Json& note,
                           std::size_t index) {
  if (!note.is_object()) return fail("Each E-Note must be an object.");
  NoteInput n;
  n.title = trim(str(note, "title"));
  if (n.title.empty()) return fail(quoted("", index) + " needs a title.");
  if (n.title.size() > kMaxTitle) {
    return fail(quoted("", index) + " has a title longer than 200 characters.");
  }
  const std::string label = quoted(n.title, index);
  n.description = trim(str(note, "description"));
  if (n.description.size() > kMaxDescription) {
    return fail(label + " has a description longer than 5000 characters.");
  }
  n.storagePath = trim(str(note, "storagePath"));
  if (n.storagePath.empty()) {
    // A staged blob without a storage path means the client holds an attachment that never got its
    // upload, which deserves a different message from a note with no file at all.
    if (!trim(str(note, "stagedBlobId")).empty()) {
      return fail("The attachment of " + label + " was not uploaded.");
    }
    return fail(label + " has no file attached.");
  }
  // The group is part of the lookup, so a path that belongs to another group's upload reads as not
  // found.
  Json upload = store.first(
      "SELECT size, content_type AS type FROM uploads WHERE storage_path = ? AND group_id = ?",
      n.storagePath, groupId);
  if (upload.is_null()) {
    return fail("The file of " + label + " was not found in storage. Upload it again.");
  }
  const std::int64_t stored = upload["size"].get<std::int64_t>();
  const Json size = note.value("fileSize", Json());
  // The claimed size is optional. When present it serves as a completeness check against the
  // stored size; when absent or null the stored size is taken as it is.
  if (!size.is_null()) {
    // Compared as a double so that 1024.0 is accepted like 1024, while 1024.5, 0 and negative
    // numbers are refused.
    if (!size.is_number() || size.get<double>() <= 0 ||
        std::floor(size.get<double>()) != size.get<double>()) {
      return fail(label + " has no valid file size.");
    }
    // Must stay ahead of the casts below: a huge double such as 1e300 does not fit std::int64_t,
    // and converting it would be undefined behaviour.
    if (size.get<double>() > static_cast<double>(kMaxFileBytes)) {
      return fail(label + " is larger than 25 MB.");
    }
    // With a claim of 2048 and 1024 bytes stored, the message reads "1024 of 2048 bytes".
    if (static_cast<std::int64_t>(size.get<double>()) != stored) {
      return fail("The file of " + label + " is incomplete in storage (" + std::to_string(stored) +
                  " of " + std::to_string(static_cast<std::int64_t>(size.get<double>())) +
                  " bytes). Upload it again.");
    }
  }
  // Repeated for the stored size because a payload without fileSize skips the check above.
  if (stored > kMaxFileBytes) return fail(label + " is larger than 25 MB.");
  n.fileSize = stored;
  n.fileName = trim(str(note, "fileName"));
  // The part after the last slash: "a/b/plan.pdf" gives "plan.pdf". Without a slash rfind returns
  // npos, npos + 1 wraps to 0, and the whole path becomes the name.
  if (n.fileName.empty()) n.fileName = n.storagePath.substr(n.storagePath.rfind('/') + 1);
  if (n.fileName.size() > kMaxFileName) return fail(label + " has a file name that is too long.");
  n.mimeType = trim(str(note, "mimeType"));
  if (n.mimeType.empty()) n.mimeType = upload["type"].get<std::string>();
  n.fileType = trim(str(note, "fileType"));
  // The fallbacks chain, so the order matters: a note that sends neither type gets the upload's
  // content type in both fields.
  if (n.fileType.empty()) n.fileType = n.mimeType;
  if (n.mimeType.size() > kMaxTypeText || n.fileType.size() > kMaxTypeText) {
    return fail(label + " has a file type that is too long.");
  }
  return n;
}

// ENOTE_CREATE. The result's `id` is the first note's id (a batch of one file, the usual case,
// maps its temporary id straight to the note); `noteIds` lists every note in payload order and
// `batchId` names the batch.
Result<Json> enoteCreate(ActionContext& ctx, const Json& payload) {
  if (!isPublisher(ctx.user)) return fail("Only teachers and administrators can publish E-Notes.");
  std::string campus = trim(str(payload, "campusId"));
  if (campus.empty()) {
    campus = ctx.campusId;
  } else if (!ctx.user.mayUseCampus(campus)) {
    return fail("You do not have access to this campus.");
  }
  // Reached with an empty value when neither the payload nor the action context names a campus;
  // the lookups below all need one.
  if (campus.empty()) return fail("Choose the campus these E-Notes are for.");

  std::string subjectId = trim(str(payload, "subjectId"));
  if (subjectId.empty()) return fail("Choose a subject for these E-Notes.");
  // Looked up on the chosen campus, so a subject of another campus is refused. The name is fetched
  // for the message resolveTarget gives when the class does not take the subject.
  Json subject = ctx.store.first("SELECT name FROM subjects WHERE id = ? AND school_id = ?",
                                 subjectId, campus);
  if (subject.is_null()) return fail("Subject " + subjectId + " was not found on this campus.");
  auto target =
      resolveTarget(ctx.store, campus, subjectId, subject["name"].get<std::string>(), payload);
  if (!target) return target.error();

  const Json notes = payload.value("notes", Json());
  if (!notes.is_array() || notes.empty()) return fail("Add at least one E-Note to publish.");
  if (notes.size() > kMaxNotesPerBatch) {
    return fail("No more than 50 E-Notes can be published at once.");
  }
  std::vector<NoteInput> inputs;
  std::int64_t total = 0;
  // All notes are checked before the first insert. A bad third note therefore fails the batch
  // without leaving the first two published.
  for (std::size_t i = 0; i < notes.size(); ++i) {
    auto n = readNote(ctx.store, ctx.user.groupId, notes[i], i);
    if (!n) return n.error();
    total += n->fileSize;
    inputs.push_back(std::move(n.value()));
  }
  // The per-file limit does not imply this one: three files of 20 MB pass readNote one by one, yet
  // add up to 60 MB. With at most 50 notes of 25 MB the sum is far from overflowing.
  if (total > kMaxBatchBytes) return fail("These E-Notes exceed the 50 MB batch upload limit.");

  const std::string batchId = newId("enb");
  // One timestamp for the whole batch. notesOn sorts by created_at descending and then by rowid,
  // so equal times are what keep a batch together in payload order.
  const std::int64_t now = nowMs();
  Stmt insert = ctx.store.prepare(
      "INSERT INTO enotes (id, batch_id, group_id, school_id, subject_id, class_id, title, "
      "description, storage_path, file_name, mime_type, file_type, file_size, uploader_id, "
      "uploader_role, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  Stmt targetRow =
      ctx.store.prepare("INSERT INTO enote_targets (enote_id, class_arm_id) VALUES (?,?)");
  Json noteIds = Json::array();
  for (const NoteInput& n : inputs) {
    std::string id = newId("enote");
    // The values follow the column list of the insert one for one, so a new column has to be added
    // in both places. An empty description is stored as NULL, and notesOn turns it back into "".
    insert.bind(id, batchId, ctx.user.groupId, campus, subjectId, target->classId, n.title,
                n.description.empty() ? std::optional<std::string>() : n.description, n.storagePath,
                n.fileName, n.mimeType, n.fileType, n.fileSize, ctx.user.userId, ctx.user.role,
                now);
    insert.run();
    // The statement is reused for the next note, and SQLite refuses new bindings on a statement
    // that was stepped and not reset.
    insert.reset();
    // Without arms no target row is written, and reaches() reads that absence as "not limited to
    // arms".
    for (const std::string& arm : target->armIds) {
      targetRow.bind(id, arm);
      targetRow.run();
      targetRow.reset();
    }
    noteIds.push_back(id);
  }
  ctx.store.bump("*", campus, {"enotes"});
  // noteIds[0] exists because an empty `notes` list was refused above.
  return Json{{"id", noteIds[0]}, {"batchId", batchId}, {"noteIds", noteIds}};
}

// ENOTE_DELETE: the teacher who published the note, or an administrator or the director of its
// campus.
Result<Json> enoteDelete(ActionContext& ctx, const Json& payload) {
  if (!isPublisher(ctx.user)) return fail("Only teachers and administrators can delete E-Notes.");
  std::string noteId = trim(str(payload, "noteId"));
  if (noteId.empty()) return fail("E-Note id is required.");
  Json note = ctx.store.first(
      "SELECT school_id AS campus, uploader_id AS uploader FROM enotes WHERE id = ? AND "
      "group_id = ?",
      noteId, ctx.user.groupId);
  if (note.is_null()) return fail("E-Note not found.");
  const std::string campus = note["campus"];
  // The uploader may delete from whatever campus the action runs on, as no campus is asked for in
  // that case. Another teacher is refused even on the same campus; an administrator or director
  // needs access to the note's campus, not the one currently chosen.
  bool mayDelete =
      note["uploader"] == ctx.user.userId ||
      ((ctx.user.role == "ADMIN" || ctx.user.role == "DIRECTOR") && ctx.user.mayUseCampus(campus));
  if (!mayDelete) {
    return fail(
        "Only the teacher who published this E-Note or an administrator of its campus can "
        "delete it.");
  }
  // Target rows go first, so none is left naming a note that is gone. The uploads row is left in
  // place.
  ctx.store.prepare("DELETE FROM enote_targets WHERE enote_id = ?").bind(noteId).run();
  ctx.store.prepare("DELETE FROM enotes WHERE id = ?").bind(noteId).run();
  ctx.store.bump("*", campus, {"enotes"});
  return Json{{"noteId", noteId}, {"deleted", true}};
}

// A student as the reading rule sees one.
struct Reader {
  std::string campus;
  std::string classId;
  std::string armId;
  // Consulted just for notes that have neither arms nor a class.
  std::set<std::string> subjectsOfClass;
};

// Loads what reaches() needs up front, so the check of each note against each student runs without
// further queries.
Reader readerOf(Store& store, const Json& student) {
  Reader r;
  r.campus = str(student, "campus");
  r.classId = str(student, "classId");
  r.armId = str(student, "armId");
  Stmt s = store.prepare("SELECT subject_id FROM subject_placements WHERE class_id = ?");
  s.bind(r.classId);
  while (s.step()) r.subjectsOfClass.insert(s.text(0));
  return r;
}

// The narrowest target decides and the wider ones are not tried afterwards: a note for class c1
// and arm a1 does not reach a student of c1 in arm a2, although the class matches.
bool reaches(const Json& note, const Reader& r) {
  if (note["campusId"] != r.campus) return false;
  const Json& arms = note["targetArmIds"];
  if (!arms.empty()) {
    // A student without an arm matches no arm-targeted note.
    return !r.armId.empty() && std::find(arms.begin(), arms.end(), r.armId) != arms.end();
  }
  if (note["classId"].is_string()) return note["classId"] == r.classId;
  return r.subjectsOfClass.count(note["subjectId"].get<std::string>()) > 0;
}

// The notes of the tenant on the given campuses, newest first (a batch in payload order), as the
// library shows them.
Json notesOn(Store& store, const std::string& groupId, const std::vector<std::string>& campuses,
             const std::string& subjectId, const std::string& noteId) {
  std::string campusList;
  // Joined for the instr test in the query, which wraps both sides in commas: with "s1,s12" the id
  // s1 is sought as ",s1," and cannot match inside ",s12,". Campus ids must not contain commas for
  // this to hold.
  for (const auto& c : campuses) campusList += (campusList.empty() ? "" : ",") + c;
  // An empty subjectId or noteId switches its filter off. The LEFT JOINs keep a note in the list
  // when its class, subject, campus or uploader has no row; the joined name is then null.
  Json rows = store.rows(
      "SELECT e.id, e.batch_id AS batchId, e.title, e.description, e.file_name AS fileName, "
      "e.file_size AS fileSize, e.mime_type AS mimeType, e.file_type AS fileType, "
      "e.storage_path AS storagePath, e.subject_id AS subjectId, s.name AS subjectName, "
      "e.class_id AS classId, c.name AS className, e.school_id AS campusId, "
      "sc.campus_name AS campusName, e.uploader_id AS uploaderId, u.name AS uploaderName, "
      "e.uploader_role AS uploaderRole, e.created_at AS createdAtMs "
      "FROM enotes e LEFT JOIN subjects s ON s.id = e.subject_id "
      "LEFT JOIN classes c ON c.id = e.class_id LEFT JOIN schools sc ON sc.id = e.school_id "
      "LEFT JOIN users u ON u.id = e.uploader_id "
      "WHERE e.group_id = ?1 AND instr(',' || ?2 || ',', ',' || e.school_id || ',') > 0 "
      "AND (?3 = '' OR e.subject_id = ?3) AND (?4 = '' OR e.id = ?4) "
      "ORDER BY e.created_at DESC, e.rowid",
      groupId, campusList, subjectId, noteId);
  for (Json& n : rows) {
    Json targets = store.rows(
        "SELECT t.class_arm_id AS id, a.name FROM enote_targets t LEFT JOIN class_arms a ON "
        "a.id = t.class_arm_id WHERE t.enote_id = ? ORDER BY a.name, t.class_arm_id",
        n["id"].get<std::string>());
    // Set even without targets, because reaches() reads targetArmIds from every note. Ids and
    // names are pushed together, so equal positions in the two arrays belong to the same arm.
    n["targetArmIds"] = Json::array();
    n["targetArmNames"] = Json::array();
    for (const Json& t : targets) {
      n["targetArmIds"].push_back(t["id"]);
      n["targetArmNames"].push_back(t["name"]);
    }
    Json cls = nullptr;
    if (n["classId"].is_string()) {
      cls = {{"id", n["classId"]},
             {"name", n["className"]},
             {"arms", store.rows("SELECT id, name FROM class_arms WHERE class_id = ? ORDER BY name",
                                 n["classId"].get<std::string>())}};
    }
    // classArmId is filled for exactly one target arm; with none or several it is null and
    // targetArmIds has to be read instead.
    n["subject"] = {{"id", n["subjectId"]},
                    {"name", n["subjectName"]},
                    {"classId", n["classId"]},
                    {"classArmId", targets.size() == 1 ? targets[0]["id"] : Json(nullptr)},
                    {"class", cls}};
    n["uploader"] = {
        {"id", n["uploaderId"]}, {"name", n["uploaderName"]}, {"role", n["uploaderRole"]}};
    n["fileUrl"] = "/local-files/" + n["storagePath"].get<std::string>();
    n["createdAt"] = isoTime(n["createdAtMs"].get<std::int64_t>());
    n.erase("createdAtMs");
    if (n["description"].is_null()) n["description"] = "";
  }
  return rows;
}

// The aliases are the keys readerOf looks up, so both lookups below must select these columns
// under these names.
constexpr const char* kStudentColumns =
    "SELECT id, school_id AS campus, class_id AS classId, class_arm_id AS armId FROM students ";

Json studentById(Store& store, const std::string& studentId) {
  return store.first(std::string(kStudentColumns) + "WHERE id = ?", studentId);
}

// Takes the id of the login account, whereas studentById takes the id of the student record.
// parent_children holds the latter.
Json studentOfUser(Store& store, const std::string& userId) {
  return store.first(std::string(kStudentColumns) + "WHERE user_id = ?", userId);
}

// The notes the caller may read (only `noteId` when given).
ApiResult<Json> notesInView(Call& call, const std::string& noteId) {
  auto user = call.user();
  if (!user) return user.error();
  const Principal& p = user.value();
  const std::string subjectId = trim(call.query("subjectId"));
  const std::string studentId = trim(call.query("studentId"));
  // Records merely whether the request named a campus; the value used later is p.campusId. It
  // separates a director who chose one campus from one who wants all of them.
  const bool campusAsked = !trim(call.query("campusId")).empty() ||
                           !trim(call.header("X-Portal-Campus-Id")).empty() ||
                           !trim(call.header("X-Campus-Id")).empty();
  Store& store = call.portal.store();
  auto lock = store.lock();

  if (p.role == "TEACHER" || p.role == "ADMIN" || p.role == "DIRECTOR") {
    std::vector<std::string> campuses;
    if (p.role != "DIRECTOR" || campusAsked) {
      campuses.push_back(p.campusId);
    } else {
      campuses = p.campuses;
    }
    // Catches a director without campuses as well as a caller whose current campus is empty.
    if (campuses.empty() || campuses[0].empty()) {
      return apiError(400, "Choose a campus to list its E-Notes.", "CAMPUS_REQUIRED");
    }
    return notesOn(store, p.groupId, campuses, subjectId, noteId);
  }

  std::vector<Json> students;
  if (p.role == "STUDENT") {
    Json own = studentOfUser(store, p.userId);
    // An account without a student record gets an empty list rather than an error, which
    // downloadEnote turns into a 404.
    if (own.is_null()) return Json::array();
    if (!studentId.empty() && studentId != own["id"]) {
      return apiError(403, "You can only read your own E-Notes.", "STUDENT_FORBIDDEN");
    }
    students.push_back(own);
  } else if (p.role == "PARENT") {
    Stmt s = store.prepare(
        "SELECT student_id FROM parent_children WHERE parent_user_id = ? ORDER BY created_at, "
        "student_id");
    s.bind(p.userId);
    std::vector<std::string> children;
    while (s.step()) children.push_back(s.text(0));
    if (!studentId.empty()) {
      // The link is checked before the child is read, so an unknown id and somebody else's child
      // get the same answer.
      if (std::find(children.begin(), children.end(), studentId) == children.end()) {
        return apiError(403, "This student is not linked to your account.", "STUDENT_FORBIDDEN");
      }
      children = {studentId};
    }
    for (const auto& id : children) {
      Json child = studentById(store, id);
      if (child.is_null()) continue;
      // Without a chosen child, the campus asked for narrows the list to its children.
      if (studentId.empty() && campusAsked && child["campus"] != p.campusId) continue;
      students.push_back(child);
    }
  } else {
    return apiError(403, "E-Notes are not available for your role.", "ROLE_FORBIDDEN");
  }

  std::vector<Reader> readers;
  std::vector<std::string> campuses;
  for (const Json& s : students) {
    readers.push_back(readerOf(store, s));
    // Two children at one campus must not list it twice; the readers still keep one entry per
    // child.
    if (std::find(campuses.begin(), campuses.end(), readers.back().campus) == campuses.end()) {
      campuses.push_back(readers.back().campus);
    }
  }
  Json out = Json::array();
  if (campuses.empty()) return out;
  for (Json& n : notesOn(store, p.groupId, campuses, subjectId, noteId)) {
    // One matching reader is enough, so a note that two siblings can see appears once in the list.
    if (std::any_of(readers.begin(), readers.end(),
                    [&](const Reader& r) { return reaches(n, r); })) {
      out.push_back(std::move(n));
    }
  }
  return out;
}

ApiResult<Json> listEnotes(Call& call) {
  auto notes = notesInView(call, "");
  if (!notes) return notes.error();
  return Json{{"notes", notes.value()}};
}

// POST /api/enotes: the online form of ENOTE_CREATE.
ApiResult<Json> publishEnotes(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  auto body = call.body();
  if (!body) return body.error();
  if (!body->is_object()) return apiError(400, "Request body must be a JSON object.");
  // Handing the body to the action keeps all checks in enoteCreate; just the JSON shape is
  // verified here.
  return applyDirect(call.portal, user.value(), "ENOTE_CREATE", body.value(),
                     trim(str(body.value(), "campusId")));
}

// Finds the note through notesInView, so downloading follows the same reading rule as the list. A
// note that does not exist and one the caller may not read both end in the same 404.
std::optional<ApiError> downloadEnote(Call& call) {
  auto notes = notesInView(call, call.match(1));
  if (!notes) return notes.error();
  if (notes->empty()) return apiError(404, "E-Note not found.", "NOT_FOUND");
  const Json& note = notes.value()[0];
  Json file;
  {
    // notesInView has released its lock by now, so it is taken again for this lookup, and the
    // inner scope drops it before the file is sent.
    auto lock = call.portal.store().lock();
    file = call.portal.store().first("SELECT file_key AS key FROM uploads WHERE storage_path = ?",
                                     note["storagePath"].get<std::string>());
  }
  if (file.is_null()) return apiError(404, "File not found.", "NOT_FOUND");
  return serveFile(call, call.portal.dataDir() / "uploads" / file["key"].get<std::string>(),
                   note["mimeType"], note["fileName"], call.query("inline") == "1");
}

}  // namespace

// The download is a raw route because its handler writes the file response itself and returns an
// error just on failure.
void registerEnoteRoutes(Portal& portal) {
  portal.route(Method::kGet, "/api/enotes", listEnotes);
  portal.route(Method::kPost, "/api/enotes", publishEnotes);
  portal.rawRoute(Method::kGet, R"(/api/enotes/([^/]+)/download)", downloadEnote);
  portal.actions().add("ENOTE_CREATE", enoteCreate);
  portal.actions().add("ENOTE_DELETE", enoteDelete);
}

}  // namespace korvane::devportal
