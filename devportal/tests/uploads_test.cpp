// Presigned uploads to the portal itself, and the storage-alert report.
#include "crypto.h"
#include "support.h"

namespace korvane::devportal::testing {
namespace {

// Each test gets its own portal and a fresh sign-in, so slots and alerts left by one test cannot
// affect the counts or statuses seen in another.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { token = portal.signIn("usr_bfp_admin"); }
  // Signed URLs are absolute on this portal; the client below takes the path.
  [[nodiscard]] std::string origin() const {
    // The port is read from the running fixture, so the prefix has to be built at run time.
    return "http://127.0.0.1:" + std::to_string(portal.port());
  }
  httplib::Result put(const std::string& signedUrl, const std::string& bytes,
                      const std::string& type = "application/pdf") const {
    // Searching backwards from position 0 makes this a pure prefix test. Only a leading origin is
    // cut off; a URL that is already a path goes through unchanged.
    const std::string path =
        signedUrl.rfind(origin(), 0) == 0 ? signedUrl.substr(origin().size()) : signedUrl;
    // The result is false when no response arrived at all, which is why tests assert on it before
    // reading the status or body.
    return portal.client().Put(path, {{"Authorization", "Bearer " + token}}, bytes, type);
  }

  PortalFixture portal;
  std::string token;
};

TEST_F(UploadTest, SlotPutAndDownloadRoundTrip) {
  // 9 + 5000 + 6 bytes, 5015 in all; the slot is requested for exactly this size.
  std::string bytes = "%PDF-1.7\n" + std::string(5000, 'x') + "\n%%EOF";
  Reply slot = portal.post("/api/announcements/presigned",
                           {{"campusId", "sch_bfp"},
                            {"fileName", "PTA minutes (final).pdf"},
                            {"fileSize", bytes.size()},
                            {"supportsBlobFailover", true}},
                           token);
  ASSERT_EQ(slot.status, 200) << slot.raw;
  EXPECT_EQ(slot.body["provider"], "local");
  std::string signedUrl = slot.body["signedUrl"];
  EXPECT_EQ(signedUrl.rfind(origin() + "/local-upload/", 0), 0u);
  std::string storagePath = slot.body["storagePath"];
  // The requested name contains spaces. The path is later placed into a URL without escaping, so
  // the portal has to replace them.
  EXPECT_EQ(storagePath.find(' '), std::string::npos);

  auto stored = put(signedUrl, bytes);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  Json reply = Json::parse(stored->body);
  EXPECT_EQ(reply["storagePath"], storagePath);
  EXPECT_EQ(reply["publicUrl"], "/local-files/" + storagePath);
  // The hash is computed here from the bytes that were sent, so a match shows that the portal
  // received them unaltered.
  EXPECT_EQ(reply["sha256"], sha256Hex(bytes));

  auto back =
      portal.client().Get("/local-files/" + storagePath, {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(back->body, bytes);
  EXPECT_EQ(back->get_header_value("Content-Type"), "application/pdf");
  // Only the tenant's users read it.
  EXPECT_EQ(portal.client().Get("/local-files/" + storagePath)->status, 401);
  // A signed-in user of another tenant gets 404 where an anonymous request gets 401, so the answer
  // does not reveal that the file exists.
  std::string other = portal.signIn("usr_par_asante");
  EXPECT_EQ(portal.client()
                .Get("/local-files/" + storagePath, {{"Authorization", "Bearer " + other}})
                ->status,
            404);
  // A slot is used once.
  EXPECT_EQ(put(signedUrl, bytes)->status, 409);
}

TEST_F(UploadTest, NamesWithRunsOfDotsStillGetAUsableSlot) {
  // Covers dots running into the extension, dots in the middle of a name, and a name that climbs
  // out of its folder. Each must give a path without ".." that the upload route then accepts.
  for (const char* name : {"Week 3 notes...pdf", "report..final.docx", "../../etc/pass wd.pdf"}) {
    Reply slot = portal.post("/api/announcements/presigned",
                             {{"campusId", "sch_bfp"}, {"fileName", name}, {"fileSize", 4}}, token);
    ASSERT_EQ(slot.status, 200) << slot.raw;
    const std::string storagePath = slot.body["storagePath"];
    EXPECT_EQ(storagePath.find(".."), std::string::npos) << storagePath;
    // "data" is four bytes, matching the fileSize declared for the slot.
    auto stored = put(slot.body["signedUrl"], "data");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200) << name << ": " << stored->body;
  }
  // The files list holds a bare number where an object with name, size and type belongs; the
  // portal must answer with a client error.
  Reply malformed =
      portal.post("/api/enotes/presigned",
                  {{"campusId", "sch_bfp"}, {"subjectId", "sub_bfp_mth"}, {"files", {5}}}, token);
  EXPECT_EQ(malformed.status, 400) << malformed.raw;
}

TEST_F(UploadTest, TamperedExpiredOrOversizedUploadsAreRefused) {
  Reply slot = portal.post(
      "/api/enotes/presigned",
      {{"campusId", "sch_bfp"},
       {"subjectId", "sub_bfp_mth"},
       {"files",
        {{{"name", "fractions.pptx"}, {"size", 10}, {"type", "application/vnd.ms-powerpoint"}},
         {{"name", "worksheet.pdf"}, {"size", 20}, {"type", "application/pdf"}}}}},
      token);
  ASSERT_EQ(slot.status, 200) << slot.raw;
  ASSERT_EQ(slot.body["urls"].size(), 2u);
  std::string url = slot.body["urls"][0]["signedUrl"];
  std::string tampered = url;
  // The declared size of 10 travels in the URL as its limit. The 50-byte body would fit under the
  // altered limit of 99, so the 403 comes from the changed URL and not from the size.
  tampered.replace(tampered.find("max=10"), 6, "max=99");
  EXPECT_EQ(put(tampered, std::string(50, 'a'))->status, 403);
  std::string otherPath = url;
  // The replacement keeps the length, and the body is exactly the 10 bytes allowed, leaving the
  // altered path as the only reason to refuse.
  otherPath.replace(otherPath.find("fractions"), 9, "fractionz");
  EXPECT_EQ(put(otherPath, "0123456789")->status, 403);
  // One byte over the limit gives 413 rather than 403, because the URL itself is intact.
  EXPECT_EQ(put(url, std::string(11, 'a'))->status, 413);
  // Comes last on purpose: it shows that the refused attempts did not use up the slot, and a
  // successful upload would have.
  EXPECT_EQ(put(url, "0123456789")->status, 200);

  // 41943040 bytes are refused when the slot is requested, before any content is sent.
  Reply tooBig = portal.post("/api/announcements/presigned",
                             {{"fileName", "video.mp4"}, {"fileSize", 40 * 1024 * 1024}}, token);
  EXPECT_EQ(tooBig.status, 413);
  // The token is valid but belongs to an admin, so the director route answers 403 and not 401.
  Reply wrongRole = portal.post("/api/director/announcements/presigned",
                                {{"fileName", "a.pdf"}, {"fileSize", 10}}, token);
  EXPECT_EQ(wrongRole.status, 403);
}

TEST_F(UploadTest, StorageAlertsAreRecorded) {
  Reply r = portal.post("/api/portal/storage-alert",
                        {{"route", "/korvane/announcements/offline-sync"},
                         {"provider", "supabase"},
                         {"context", "announcement"},
                         {"fileName", "timetable.pdf"},
                         {"fileSizeBytes", 6291456},
                         {"statusCode", 413},
                         {"rawError", "Payload too large"}},
                        token, {{"X-Campus-Id", "sch_bfp"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  // Reads the alerts back through the control route, since the reply to the report only shows that
  // it was accepted.
  Json alerts = portal.control("GET", "/__control/storage-alerts").body["alerts"];
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["fileSizeBytes"], 6291456);
  EXPECT_EQ(alerts[0]["statusCode"], 413);
  // The campus is absent from the JSON body, so this value can only have come from the X-Campus-Id
  // header.
  EXPECT_EQ(alerts[0]["campusId"], "sch_bfp");
  EXPECT_EQ(portal.post("/api/portal/storage-alert", {{"route", "x"}}).status, 401);
}

}  // namespace
}  // namespace korvane::devportal::testing
