// E-Notes: publishing through the sync layer after a real presigned upload, who reads a note,
// refusals that leave nothing stored, idempotent resends, the digest, and who may delete.
#include "store.h"
#include "support.h"

#include <set>

namespace korvane::devportal::testing {
namespace {

// Runs E-Notes through a real portal from upload to deletion. A file first gets an upload slot,
// its bytes are put to the signed URL, and the resulting storage path goes into a note payload
// that is sent as a sync mutation. The tests then read the notes back as different users, and look
// at the stored rows, the count of applications per mutation and the section digests to see what
// the write did. The upload has to come before the mutation, because a note whose file is not in
// storage is rejected.
constexpr const char* kTeacher = "usr_bfp_okafor";  // Primary campus, Mathematics in Primary 4

class EnotesTest : public ::testing::Test {
 protected:
  // The portal is a member and so is already running when SetUp signs the teacher in. The helpers
  // below fall back on this session when they are given no token.
  void SetUp() override { teacher = portal.signIn(kTeacher); }

  [[nodiscard]] std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(portal.port());
  }

  // An upload slot as the sync engine asks for one before it sends an ENOTE_CREATE.
  Json slot(const std::string& token, const std::string& name, std::size_t size,
            const std::string& campus = "sch_bfp") const {
    Reply r = portal.post("/api/enotes/presigned",
                          {{"campusId", campus},
                           {"fileName", name},
                           {"fileType", "application/pdf"},
                           {"fileSize", size},
                           {"supportsBlobFailover", true}},
                          token);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }

  // The signed URL is absolute, while the client is already bound to the portal's address and
  // takes a path. The origin is therefore cut off when the URL starts with it; another URL is
  // passed on as it is. A request that gets no response yields -1, which no HTTP status equals, so
  // a comparison with 200 fails cleanly without reading a missing reply.
  int put(const std::string& token, const Json& slot, const std::string& bytes) const {
    std::string url = slot["signedUrl"];
    if (url.rfind(origin(), 0) == 0) url = url.substr(origin().size());
    auto r =
        portal.client().Put(url, {{"Authorization", "Bearer " + token}}, bytes, "application/pdf");
    return r ? r->status : -1;
  }

  // Uploads the bytes through a fresh slot and returns the storage path.
  std::string upload(const std::string& bytes, const std::string& name = "handout.pdf",
                     const std::string& token = {}, const std::string& campus = "sch_bfp") const {
    const std::string& who = token.empty() ? teacher : token;
    // The slot is requested with the true byte count, and the same count is normally passed on to
    // uploadedNote. The portal compares the size a note states with what is in storage, so the two
    // must agree for the note to be accepted.
    Json s = slot(who, name, bytes.size(), campus);
    EXPECT_EQ(put(who, s, bytes), 200);
    return s["storagePath"];
  }

  // A note as the sync engine rewrites it after uploading its staged file.
  static Json uploadedNote(const std::string& title, const std::string& storagePath,
                           std::size_t size, const std::string& fileName = "handout.pdf") {
    // The storage path stands in both storagePath and fileUrl, and the portal turns it into a
    // download address when the note is listed. The size is a separate argument and is not derived
    // from the file, so that a test can state a wrong one.
    return {{"title", title},
            {"description", ""},
            {"storagePath", storagePath},
            {"fileUrl", storagePath},
            {"fileName", fileName},
            {"mimeType", "application/pdf"},
            {"fileType", "application/pdf"},
            {"fileSize", size}};
  }

  Json sync(const std::string& token, const Json& mutation) const {
    Reply r = portal.post("/api/portal/sync", {{"mutations", Json::array({mutation})}}, token);
    EXPECT_EQ(r.status, 200) << r.raw;
    // A failed request or an unexpected number of results gives an empty object. Looking up its
    // status then yields null, which differs from every expected status, so the calling test
    // reports a failed comparison and does not index into a missing result. The helper therefore
    // suits a batch of exactly one mutation.
    if (r.status != 200 || r.body["results"].size() != 1) return Json::object();
    return r.body["results"][0];
  }

  // The campus is written twice, on the mutation and inside the payload, and the outer one is
  // copied from the payload so that the two cannot disagree. A payload without a campus is sent
  // for the Primary campus.
  static Json create(const std::string& mutationId, const Json& payload) {
    return {{"mutationId", mutationId},
            {"action", "ENOTE_CREATE"},
            {"campusId", payload.value("campusId", "sch_bfp")},
            {"payload", payload}};
  }

  static Json deletion(const std::string& mutationId, const std::string& noteId) {
    return {
        {"mutationId", mutationId}, {"action", "ENOTE_DELETE"}, {"payload", {{"noteId", noteId}}}};
  }

  // Publishes one note with its own upload; returns the note id.
  std::string publish(const std::string& title, const Json& target, const std::string& token = {}) {
    std::string bytes = "%PDF-1.7 " + title;
    Json payload = target;
    // The campus has to be settled before the notes are built, because the upload reads it back
    // from the payload and must store the file under the campus that the note names. The mutation
    // id is derived from the title, so titles must differ within a test: a repeated one would be
    // taken for a resend and not be APPLIED.
    payload["campusId"] = payload.value("campusId", "sch_bfp");
    payload["notes"] = Json::array({uploadedNote(
        title, upload(bytes, "handout.pdf", token, payload["campusId"]), bytes.size())});
    Json r = sync(token.empty() ? teacher : token, create("pub-" + title, payload));
    EXPECT_EQ(r["status"], "APPLIED") << r.dump();
    return r["result"].value("id", "");
  }

  Json list(const std::string& token, const std::string& query = "?campusId=sch_bfp") const {
    Reply r = portal.get("/api/enotes" + query, token);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("notes", Json::array());
  }

  // Collecting titles in a set makes the comparison independent of the order of the list, but it
  // also hides duplicates. Tests that care about the number of notes check the size of the list or
  // the stored rows as well.
  static std::set<std::string> titles(const Json& notes) {
    std::set<std::string> out;
    for (const Json& n : notes) out.insert(n["title"].get<std::string>());
    return out;
  }

  // Counts rows directly in the store of the portal, which runs in this process, so it also finds
  // a note that no reader would be listed. The lock is kept in a local variable so that it is held
  // until the count has been read.
  std::int64_t storedNotes() {
    auto lock = portal.portal().store().lock();
    return portal.portal()
        .store()
        .first("SELECT COUNT(*) AS n FROM enotes")["n"]
        .get<std::int64_t>();
  }

  // Counts how often a mutation took effect, not how often it was sent. An id that the portal does
  // not list counts as zero, which is what a rejected mutation has to show.
  std::int64_t applications(const std::string& mutationId) const {
    return portal.control("GET", "/__control/mutations").body["counts"].value(mutationId, 0);
  }

  Json enotesDigest(const std::string& token) const {
    Reply r = portal.get("/api/portal/sync/digest", token);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["sectionDigests"];
  }

  PortalFixture portal;
  std::string teacher;
};

TEST_F(EnotesTest, PublishedThroughSyncAfterARealUploadAndReadBackByItsReaders) {
  // The content is 9 + 3000 + 6 = 3015 bytes long. The same string is compared with the stored
  // size and with the downloaded body further down, so a truncated or altered file would show up
  // in either place.
  const std::string bytes = "%PDF-1.7\n" + std::string(3000, 'f') + "\n%%EOF";
  const std::string path = upload(bytes, "Fractions week 3.pdf");
  Json note = uploadedNote("Fractions - Week 3", path, bytes.size(), "Fractions week 3.pdf");
  // The spaces around the description are deliberate: the portal is expected to trim them, and the
  // listed note below has the text without them.
  note["description"] = "  Read pages 4 to 9.  ";
  Json m = create("enote-1", {{"campusId", "sch_bfp"},
                              {"subjectId", "sub_bfp_mth"},
                              {"targetArmIds", {"arm_bfp_p4a"}},
                              {"notes", Json::array({note})}});
  // This is the id the note carries on the device before it is synced. The portal has to answer
  // with an id of its own, and the checks below make sure that the temporary one is not simply
  // adopted.
  m["clientTempId"] = "offline_enote_1766000000000_ab12c";
  Json r = sync(teacher, m);
  ASSERT_EQ(r["status"], "APPLIED") << r.dump();
  ASSERT_EQ(r["result"]["noteIds"].size(), 1u);
  const std::string id = r["result"]["id"];
  EXPECT_EQ(r["result"]["noteIds"][0], id);
  EXPECT_NE(id, "offline_enote_1766000000000_ab12c");

  Json mine = list(teacher);
  ASSERT_EQ(mine.size(), 1u);
  const Json& n = mine[0];
  EXPECT_EQ(n["id"], id);
  EXPECT_EQ(n["title"], "Fractions - Week 3");
  EXPECT_EQ(n["description"], "Read pages 4 to 9.");
  EXPECT_EQ(n["fileName"], "Fractions week 3.pdf");
  EXPECT_EQ(n["fileSize"], bytes.size());
  EXPECT_EQ(n["mimeType"], "application/pdf");
  EXPECT_EQ(n["fileUrl"], "/local-files/" + path);
  EXPECT_EQ(n["subjectId"], "sub_bfp_mth");
  EXPECT_EQ(n["subjectName"], "Mathematics");
  EXPECT_EQ(n["subject"]["classId"], "cls_bfp_p4");
  EXPECT_EQ(n["subject"]["class"]["name"], "Primary 4");
  // The nested class describes Primary 4 as a whole and so has both of its arms, although the note
  // is aimed at arm A alone. The targets are found in targetArmIds and targetArmNames.
  EXPECT_EQ(n["subject"]["class"]["arms"].size(), 2u);
  EXPECT_EQ(n["className"], "Primary 4");
  EXPECT_EQ(n["targetArmIds"], Json::array({"arm_bfp_p4a"}));
  EXPECT_EQ(n["targetArmNames"], Json::array({"A"}));
  EXPECT_EQ(n["uploaderName"], "Ngozi Okafor");
  EXPECT_EQ(n["uploaderRole"], "TEACHER");
  EXPECT_EQ(n["campusName"], "Primary Campus");
  ASSERT_TRUE(n["createdAt"].is_string());
  EXPECT_EQ(n["createdAt"].get<std::string>().back(), 'Z');

  // A student of the targeted arm reads it and downloads the very bytes that were uploaded; a
  // student of the other arm neither lists nor downloads it.
  std::string chidi = portal.signIn("usr_stu_chidi");
  std::string zainab = portal.signIn("usr_stu_zainab");
  Json seen = list(chidi);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["id"], id);
  EXPECT_TRUE(list(zainab).empty());
  auto file = portal.client().Get("/api/enotes/" + id + "/download?inline=1",
                                  {{"Authorization", "Bearer " + chidi},
                                   {"X-Korvane-Version", "0.1.2"},
                                   {"X-Korvane-Platform", "KORVANE_WEB"}});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, bytes);
  EXPECT_EQ(file->get_header_value("Content-Type"), "application/pdf");
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix. The header may go on with a file name after the word.
  EXPECT_EQ(file->get_header_value("Content-Disposition").rfind("inline", 0), 0u);
  // Zainab is signed in and on the right campus, yet she gets 404 and not 403: to a student
  // outside the target arm the note looks as if it did not exist, just as it is absent from her
  // list.
  EXPECT_EQ(portal.get("/api/enotes/" + id + "/download", zainab).status, 404);

  // The campus administrator sees it too; the online form publishes the same way.
  std::string admin = portal.signIn("usr_bfp_admin");
  const std::string second = "second handout";
  Reply direct = portal.post(
      "/api/enotes",
      {{"campusId", "sch_bfp"},
       {"subjectId", "sub_bfp_mth"},
       {"targetArmIds", Json::array()},
       {"classId", "cls_bfp_p4"},
       {"notes", Json::array({uploadedNote("Times tables", upload(second, "t.pdf", admin),
                                           second.size(), "t.pdf")})}},
      admin);
  ASSERT_EQ(direct.status, 200) << direct.raw;
  // The empty arm list together with a class makes the second note reach all of Primary 4. That is
  // why Zainab in arm B now lists it while she still does not see the note for arm A.
  EXPECT_EQ(titles(list(admin)), (std::set<std::string>{"Fractions - Week 3", "Times tables"}));
  EXPECT_EQ(titles(list(zainab)), (std::set<std::string>{"Times tables"}));
}

TEST_F(EnotesTest, WhoReadsANoteFollowsItsTargets) {
  publish("Arm A only", {{"subjectId", "sub_bfp_mth"}, {"targetArmIds", {"arm_bfp_p4a"}}});
  publish("All of Primary 4", {{"subjectId", "sub_bfp_mth"}, {"classId", "cls_bfp_p4"}});
  // Mathematics is taught in Primary 4 and 5: without arms or class it reaches both.
  publish("Every maths class", {{"subjectId", "sub_bfp_mth"}, {"targetArmIds", Json::array()}});
  // Cultural & Creative Arts is only offered in Primary 4, so that is the note's class.
  publish("Crafts", {{"subjectId", "sub_bfp_cca"}});
  publish(
      "College maths",
      {{"campusId", "sch_bfc"}, {"subjectId", "sub_bfc_mth"}, {"targetArmIds", {"arm_bfc_js2s"}}},
      portal.signIn("usr_bfc_musa"));

  struct Case {
    const char* user;
    const char* query;
    std::set<std::string> expected;
  };
  // An empty query is passed on purpose, as it replaces the default of list(), which would name
  // the Primary campus. The portal then has to work out the scope from the user. Emeka in Primary
  // 5, for instance, gets one of the five notes, the mathematics note without a class, because the
  // other Primary notes are bound to Primary 4 or one of its arms and the last belongs to the
  // college.
  const Case cases[] = {
      {"usr_stu_chidi", "", {"Arm A only", "All of Primary 4", "Every maths class", "Crafts"}},
      {"usr_stu_zainab", "", {"All of Primary 4", "Every maths class", "Crafts"}},
      {"usr_stu_emeka", "", {"Every maths class"}},
      {"usr_stu_kelechi", "", {}},
      {"usr_stu_david", "", {"College maths"}},
      {"usr_stu_chidi", "?subjectId=sub_bfp_cca", {"Crafts"}},
      {"usr_bfp_eze", "", {"Arm A only", "All of Primary 4", "Every maths class", "Crafts"}},
      {"usr_bfc_admin", "", {"College maths"}},
      // The director reads every campus, or the one asked for.
      {"usr_bf_director",
       "",
       {"Arm A only", "All of Primary 4", "Every maths class", "Crafts", "College maths"}},
      {"usr_bf_director", "?campusId=sch_bfc", {"College maths"}},
      // A parent without a chosen child reads what any of the children reads.
      {"usr_par_okonkwo", "", {"Arm A only", "All of Primary 4", "Every maths class", "Crafts"}},
      {"usr_par_okonkwo", "?campusId=sch_bfc&studentId=stu_kelechi", {}},
      {"usr_par_obi",
       "?campusId=sch_bfp&studentId=stu_adaeze",
       {"Arm A only", "All of Primary 4", "Every maths class", "Crafts"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(titles(list(portal.signIn(c.user), c.query)), c.expected) << c.user << " " << c.query;
  }

  Json crafts = list(teacher, "?subjectId=sub_bfp_cca");
  ASSERT_EQ(crafts.size(), 1u);
  EXPECT_EQ(crafts[0]["className"], "Primary 4");
  EXPECT_TRUE(crafts[0]["targetArmIds"].empty());
  // A note without arms or class takes over a class only if its subject has a single one. Crafts
  // therefore became a Primary 4 note above, while the mathematics note spans two classes and
  // keeps a null classId.
  Json every = list(teacher);
  for (const Json& n : every) {
    if (n["title"] == "Every maths class") {
      EXPECT_TRUE(n["classId"].is_null());
    }
  }
}

TEST_F(EnotesTest, ParentsAndStudentsReadOnlyTheirOwn) {
  const std::string id =
      publish("Arm A only", {{"subjectId", "sub_bfp_mth"}, {"targetArmIds", {"arm_bfp_p4a"}}});
  std::string obi = portal.signIn("usr_par_obi");
  // Chidi is in the same arm as Bisi Obi's child, but he is not hers.
  Reply other = portal.get("/api/enotes?campusId=sch_bfp&studentId=stu_chidi", obi);
  EXPECT_EQ(other.status, 403) << other.raw;
  EXPECT_EQ(other.body["code"], "STUDENT_FORBIDDEN");
  EXPECT_EQ(portal.get("/api/enotes/" + id + "/download?studentId=stu_chidi", obi).status, 403);
  EXPECT_EQ(titles(list(obi, "?campusId=sch_bfp&studentId=stu_adaeze")),
            (std::set<std::string>{"Arm A only"}));
  Reply okonkwo = portal.get("/api/enotes?campusId=sch_bfp&studentId=stu_chidi",
                             portal.signIn("usr_par_okonkwo"));
  ASSERT_EQ(okonkwo.status, 200) << okonkwo.raw;
  EXPECT_EQ(okonkwo.body["notes"].size(), 1u);
  // A parent of another school does not even reach the campus.
  EXPECT_EQ(
      portal
          .get("/api/enotes?campusId=sch_bfp&studentId=stu_adaeze", portal.signIn("usr_par_asante"))
          .status,
      403);
  Reply student = portal.get("/api/enotes?studentId=stu_zainab", portal.signIn("usr_stu_chidi"));
  EXPECT_EQ(student.status, 403);
  // Without a token the request fails as unauthenticated with 401, whereas the refusals above
  // concern signed-in users who ask for somebody else's notes and get 403.
  EXPECT_EQ(portal.get("/api/enotes").status, 401);
}

TEST_F(EnotesTest, RefusedBatchesStoreNothingAndSayWhy) {
  const std::string bytes = "%PDF-1.7 week 4";
  const std::string uploaded = upload(bytes);
  // This slot is reserved but its bytes are held back. Its storage path is well formed and belongs
  // to the right school, so the note that uses it can fail only because the file is absent, and
  // the end of the test can supply that file.
  const Json neverSent = slot(teacher, "never-sent.pdf", bytes.size());
  // Another school's upload is not this school's file, even with its exact path.
  std::string hillcrest = portal.signIn("usr_hca_boateng");
  Json foreignSlot = slot(hillcrest, "theirs.pdf", bytes.size(), "sch_hca");
  ASSERT_EQ(put(hillcrest, foreignSlot, bytes), 200);

  const Json good = uploadedNote("Week 4", uploaded, bytes.size());
  // Builds a payload that would be accepted if its notes are good, then lets the entries of target
  // replace the defaults. Each case below thus differs from a valid request in one respect, and
  // the error it gets can be traced to that.
  auto withNotes = [](const Json& notes, Json target = Json::object()) {
    Json p = {{"campusId", "sch_bfp"},
              {"subjectId", "sub_bfp_mth"},
              {"targetArmIds", {"arm_bfp_p4a"}},
              {"notes", notes}};
    for (const auto& [k, v] : target.items()) p[k] = v;
    return p;
  };
  Json staged = {{"title", "Week 4"},
                 {"description", ""},
                 {"stagedBlobId", "blob_1766000000000_a1b2c3d"},
                 {"fileName", "handout.pdf"},
                 {"fileSize", bytes.size()},
                 {"mimeType", "application/pdf"}};
  Json wrongSize = good;
  // The uploaded text has 15 bytes, so this note claims 16. Both numbers reappear in the expected
  // error message.
  wrongSize["fileSize"] = bytes.size() + 1;
  Json untitled = good;
  untitled["title"] = "   ";

  struct Case {
    const char* name;
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"staged only", withNotes(Json::array({staged})),
       "The attachment of E-Note \"Week 4\" was not uploaded."},
      {"slot never used",
       withNotes(Json::array({uploadedNote("Week 4", neverSent["storagePath"], bytes.size())})),
       "The file of E-Note \"Week 4\" was not found in storage. Upload it again."},
      {"another school's file",
       withNotes(Json::array({uploadedNote("Week 4", foreignSlot["storagePath"], bytes.size())})),
       "The file of E-Note \"Week 4\" was not found in storage. Upload it again."},
      {"no file at all", withNotes(Json::array({Json{{"title", "Week 4"}}})),
       "E-Note \"Week 4\" has no file attached."},
      {"untitled", withNotes(Json::array({untitled})), "E-Note 1 needs a title."},
      {"size disagrees with the upload", withNotes(Json::array({wrongSize})),
       "The file of E-Note \"Week 4\" is incomplete in storage (15 of 16 bytes). Upload it again."},
      // One bad note refuses the whole batch: the good first note is not stored either.
      {"second note staged", withNotes(Json::array({good, staged})),
       "The attachment of E-Note \"Week 4\" was not uploaded."},
      {"no notes", withNotes(Json::array()), "Add at least one E-Note to publish."},
      {"arms of two classes", withNotes({good}, {{"targetArmIds", {"arm_bfp_p4a", "arm_bfp_p5a"}}}),
       "Target arms must all belong to one class."},
      {"arm of another campus", withNotes({good}, {{"targetArmIds", {"arm_bfc_js2g"}}}),
       "Class arm arm_bfc_js2g was not found on this campus."},
      {"subject not offered to the arm", withNotes({good}, {{"subjectId", "sub_bfp_frn"}}),
       "French is not offered in Primary 4."},
      {"subject of another campus", withNotes({good}, {{"subjectId", "sub_bfc_mth"}}),
       "Subject sub_bfc_mth was not found on this campus."},
      {"campus of another school", withNotes({good}, {{"campusId", "sch_hca"}}),
       "You do not have access to this campus."},
  };
  // The counter ties the mutation ids to the positions in the table: the first case is sent as
  // bad-0 and the unused slot as bad-1. The retry at the end uses that id together with cases[1],
  // so a case inserted before it would break the pairing.
  int i = 0;
  for (const Case& c : cases) {
    std::string mutationId = "bad-" + std::to_string(i++);
    Json r = sync(teacher, create(mutationId, c.payload));
    EXPECT_EQ(r["status"], "REJECTED") << c.name;
    EXPECT_EQ(r.value("error", ""), c.error) << c.name;
    EXPECT_EQ(applications(mutationId), 0) << c.name;
  }
  Json byStudent =
      sync(portal.signIn("usr_stu_chidi"), create("bad-student", withNotes(Json::array({good}))));
  EXPECT_EQ(byStudent["status"], "REJECTED");
  EXPECT_EQ(byStudent["error"], "Only teachers and administrators can publish E-Notes.");
  // Checked after all refusals together, this also covers the batch whose first note was good: a
  // row left over from any of them would make the count differ from zero.
  EXPECT_EQ(storedNotes(), 0);
  EXPECT_TRUE(list(teacher).empty());

  // Once the missing file arrives, the same mutation is evaluated afresh and applies.
  ASSERT_EQ(put(teacher, neverSent, bytes), 200);
  Json retried = sync(teacher, create("bad-1", cases[1].payload));
  EXPECT_EQ(retried["status"], "APPLIED") << retried.dump();
  // A rejection does not use up the mutation id. If the refusal had been remembered as the final
  // outcome, the retry could not have been applied; only a successful application is answered as
  // already done.
  EXPECT_EQ(storedNotes(), 1);
}

TEST_F(EnotesTest, AResentMutationIsAlreadyAppliedAndStoresOneNote) {
  const std::string bytes = "%PDF-1.7 resend";
  Json m = create(
      "resend-1",
      {{"campusId", "sch_bfp"},
       {"subjectId", "sub_bfp_eng"},
       {"targetArmIds", {"arm_bfp_p4a"}},
       {"notes", Json::array({uploadedNote("Comprehension", upload(bytes), bytes.size())})}});
  Json first = sync(teacher, m);
  ASSERT_EQ(first["status"], "APPLIED") << first.dump();
  // The acknowledgement was lost; the client sends the mutation again in a later flush.
  Reply again = portal.post("/api/portal/sync", {{"mutations", Json::array({m, m})}}, teacher);
  ASSERT_EQ(again.status, 200);
  // The mutation has now been sent three times, twice in this one batch. Both copies are answered
  // with the result of the first application, including its note ids, so a client that lost the
  // first reply still learns which id its note received.
  for (const Json& r : again.body["results"]) {
    EXPECT_EQ(r["status"], "ALREADY_APPLIED");
    EXPECT_EQ(r["result"], first["result"]);
  }
  EXPECT_EQ(storedNotes(), 1);
  EXPECT_EQ(list(teacher).size(), 1u);
  EXPECT_EQ(applications("resend-1"), 1);
}

TEST_F(EnotesTest, TheDigestMovesForTheCampusReadersOnly) {
  std::string chidi = portal.signIn("usr_stu_chidi");
  std::string kelechi = portal.signIn("usr_stu_kelechi");
  std::string parent = portal.signIn("usr_par_okonkwo");
  // The baselines are read before anything is published. Kelechi attends the group's other campus
  // and serves as the control whose digest must stay where it is.
  Json t0 = enotesDigest(teacher), s0 = enotesDigest(chidi), k0 = enotesDigest(kelechi),
       p0 = enotesDigest(parent);

  const std::string id =
      publish("Shapes", {{"subjectId", "sub_bfp_mth"}, {"targetArmIds", {"arm_bfp_p4a"}}});
  Json t1 = enotesDigest(teacher), s1 = enotesDigest(chidi), p1 = enotesDigest(parent);
  EXPECT_NE(t1["enotes"], t0["enotes"]);
  EXPECT_NE(s1["enotes"], s0["enotes"]);
  EXPECT_NE(p1["enotes"], p0["enotes"]);
  EXPECT_EQ(enotesDigest(kelechi)["enotes"], k0["enotes"]);
  // Compares the remaining sections of the teacher's digest one by one, so a write that also
  // disturbed an unrelated section would be named in the failure.
  for (const auto& [section, digest] : t1.items()) {
    if (section != "enotes") {
      EXPECT_EQ(digest, t0[section]) << section;
    }
  }

  ASSERT_EQ(sync(teacher, deletion("del-shapes", id))["status"], "APPLIED");
  // The deletion is measured against the digests taken after publishing and not against the first
  // ones, because it has to be a change of its own for a client that already holds the note.
  EXPECT_NE(enotesDigest(teacher)["enotes"], t1["enotes"]);
  EXPECT_NE(enotesDigest(chidi)["enotes"], s1["enotes"]);
}

TEST_F(EnotesTest, OnlyThePublisherOrTheCampusAdministratorsDelete) {
  const std::string a = "%PDF-1.7 a", b = "%PDF-1.7 bb";
  Json m = create("two-files",
                  {{"campusId", "sch_bfp"},
                   {"subjectId", "sub_bfp_mth"},
                   {"targetArmIds", {"arm_bfp_p4a"}},
                   {"notes", Json::array({uploadedNote("Part one", upload(a), a.size()),
                                          uploadedNote("Part two", upload(b), b.size())})}});
  // The mutation carries one temporary id although it publishes two notes. The deletion further
  // down relies on that id leading to the first of them.
  m["clientTempId"] = "offline_enote_1766000000001_zz9aa";
  Json created = sync(teacher, m);
  ASSERT_EQ(created["status"], "APPLIED") << created.dump();
  const Json ids = created["result"]["noteIds"];
  ASSERT_EQ(ids.size(), 2u);
  Json listed = list(teacher);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], ids[0]);
  EXPECT_EQ(listed[0]["title"], "Part one");
  EXPECT_EQ(listed[0]["batchId"], created["result"]["batchId"]);

  struct Refusal {
    const char* user;
    std::string error;
  };
  // The four users fail for different reasons: a teacher of the same campus who did not publish
  // the note, an administrator of another campus, a student, and a teacher of another school. The
  // last one is told that the note was not found, so the answer does not reveal that it exists.
  const Refusal refusals[] = {
      {"usr_bfp_eze",
       "Only the teacher who published this E-Note or an administrator of its campus can delete "
       "it."},
      {"usr_bfc_admin",
       "Only the teacher who published this E-Note or an administrator of its campus can delete "
       "it."},
      {"usr_stu_chidi", "Only teachers and administrators can delete E-Notes."},
      {"usr_hca_boateng", "E-Note not found."},
  };
  int i = 0;
  for (const Refusal& r : refusals) {
    Json out = sync(portal.signIn(r.user),
                    deletion("no-" + std::to_string(i++), ids[0].get<std::string>()));
    EXPECT_EQ(out["status"], "REJECTED") << r.user;
    EXPECT_EQ(out.value("error", ""), r.error) << r.user;
  }
  EXPECT_EQ(storedNotes(), 2);

  // The publisher deletes by the temporary id the note had offline; it resolves to the first note.
  Json own = sync(teacher, deletion("del-own", "offline_enote_1766000000001_zz9aa"));
  ASSERT_EQ(own["status"], "APPLIED") << own.dump();
  EXPECT_EQ(own["result"]["noteId"], ids[0]);
  Json admin =
      sync(portal.signIn("usr_bfp_admin"), deletion("del-admin", ids[1].get<std::string>()));
  EXPECT_EQ(admin["status"], "APPLIED") << admin.dump();
  EXPECT_EQ(storedNotes(), 0);
  EXPECT_TRUE(list(teacher).empty());
  // A new mutation id is needed here. Under the id of the earlier deletion the portal would
  // recognise a resend, whereas a new id makes it look for the note, which is gone.
  EXPECT_EQ(sync(teacher, deletion("del-again", ids[1].get<std::string>()))["error"],
            "E-Note not found.");
}

}  // namespace
}  // namespace korvane::devportal::testing
