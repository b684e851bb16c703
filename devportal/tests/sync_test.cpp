// The sync protocol: results in request order, idempotency by mutation id, temporary ids that
// resolve across batches, unknown actions, and a lost acknowledgement.
#include "sync.h"
#include "auth.h"
#include "notifications.h"
#include "support.h"

namespace korvane::devportal::testing {
namespace {

// Each test gets its own portal and one signed-in parent. The tests send batches with sync and
// then check the effect through other routes, not just through the reply's own word.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override { token = portal.signIn("usr_par_okonkwo"); }

  Reply sync(const Json& mutations) const {
    return portal.post("/api/portal/sync", {{"mutations", mutations}}, token);
  }
  // Returns null when the user's list does not hold the id.
  Json notification(const std::string& id) const {
    Reply r = portal.get("/api/portal/notifications", token);
    for (const Json& n : r.body["notifications"]) {
      if (n["id"] == id) return n;
    }
    return nullptr;
  }
  // Reads from the control API how often a mutation was really applied; an id it does not list
  // counts as 0. This is independent of the statuses that sync reports.
  std::int64_t applications(const std::string& mutationId) const {
    return portal.control("GET", "/__control/mutations").body["counts"].value(mutationId, 0);
  }

  PortalFixture portal;
  std::string token;
};

TEST_F(SyncTest, AnOversizedBatchIsAppliedInPartAndTheRestFollowsNextFlush) {
  Json batch = Json::array();
  // One more than a request may carry: 2001 are sent, big-0 to big-2000, and 2000 are handled.
  for (int i = 0; i < 2001; ++i) {
    batch.push_back({{"mutationId", "big-" + std::to_string(i)},
                     {"action", "PROFILE_NAME_UPDATE"},
                     {"payload", {{"name", "Chinedu " + std::to_string(i)}}}});
  }
  Reply first = sync(batch);
  ASSERT_EQ(first.status, 200) << first.raw.substr(0, 300);
  // The size is asserted first because the next line reads index 1999, the last one handled.
  ASSERT_EQ(first.body["results"].size(), 2000u);
  EXPECT_EQ(first.body["results"][1999]["mutationId"], "big-1999");
  // The mutation left over has no result and was not applied, so sending it again is a first
  // delivery and not a repeat.
  EXPECT_EQ(applications("big-2000"), 0);
  // The client sends what got no result again, with anything queued since.
  Reply second = sync(Json::array({batch[2000]}));
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["results"][0]["status"], "APPLIED");
  EXPECT_EQ(applications("big-2000"), 1);
}

TEST_F(SyncTest, ResultsFollowRequestOrderAndUnknownActionsAreRejected) {
  // Good and bad mutations alternate on purpose: m-3 must still be applied after m-2 was rejected,
  // so one failure neither stops nor undoes the rest of the batch.
  Json batch = Json::array({
      {{"mutationId", "m-1"},
       {"action", "NOTIFICATION_MARK_READ"},
       {"payload", {{"messageId", "ntf_bfp_pta"}}}},
      {{"mutationId", "m-2"}, {"action", "GRADE_THE_MOON"}, {"payload", Json::object()}},
      {{"mutationId", "m-3"},
       {"action", "PROFILE_NAME_UPDATE"},
       {"payload", {{"name", "Chinedu A. Okonkwo"}}}},
      {{"mutationId", "m-4"},
       {"action", "NOTIFICATION_MARK_READ"},
       {"payload", {{"messageId", "ntf_not_mine"}}}},
  });
  Reply r = sync(batch);
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& results = r.body["results"];
  ASSERT_EQ(results.size(), 4u);
  // The client matches results to its queue, so a result must sit at the same position as its
  // mutation.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(results[i]["mutationId"], batch[i]["mutationId"]);
  EXPECT_EQ(results[0]["status"], "APPLIED");
  EXPECT_EQ(results[1]["status"], "REJECTED");
  EXPECT_EQ(results[1]["error"], "Unsupported sync action: GRADE_THE_MOON");
  EXPECT_EQ(results[2]["status"], "APPLIED");
  EXPECT_EQ(results[3]["status"], "REJECTED");
  EXPECT_EQ(results[3]["error"], "Notification not found.");
  // The last two checks read the state back through other routes, since APPLIED alone does not
  // show that anything changed.
  EXPECT_TRUE(notification("ntf_bfp_pta")["isRead"].get<bool>());
  EXPECT_EQ(portal.get("/api/portal/profile", token).body["profile"]["name"], "Chinedu A. Okonkwo");
}

TEST_F(SyncTest, TheSameBatchTwiceAppliesOnce) {
  Json batch = Json::array({
      {{"mutationId", "9b2f7c1e-0001"},
       {"action", "PROFILE_NAME_UPDATE"},
       {"payload", {{"name", "C. Okonkwo"}}}},
      {{"mutationId", "9b2f7c1e-0002"},
       {"action", "PARENT_MESSAGE_READ"},
       {"payload", {{"markAll", true}}}},
  });
  Reply first = sync(batch);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["results"][0]["status"], "APPLIED");
  EXPECT_EQ(first.body["results"][1]["status"], "APPLIED");
  // The demo seed gives this parent three unread messages, the same number that the bootstrap test
  // sees.
  EXPECT_EQ(first.body["results"][1]["result"]["markedCount"], 3);

  // Someone else renames the profile in between; a replay of the old batch must not undo it.
  ASSERT_EQ(
      portal
          .patch("/api/portal/profile",
                 {{"name", "Chinedu Okonkwo"}, {"email", "chinedu.okonkwo@example.com"}}, token)
          .status,
      200);
  // If the first mutation ran again, the name would fall back to "C. Okonkwo" and the later edit
  // would be lost.
  Reply second = sync(batch);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["results"][0]["status"], "ALREADY_APPLIED");
  EXPECT_EQ(second.body["results"][1]["status"], "ALREADY_APPLIED");
  // The three messages are already read by now, so a new run could not mark them again. An equal
  // result shows that the first answer was kept and handed back.
  EXPECT_EQ(second.body["results"][1]["result"], first.body["results"][1]["result"]);
  EXPECT_EQ(portal.get("/api/portal/profile", token).body["profile"]["name"], "Chinedu Okonkwo");
  EXPECT_EQ(applications("9b2f7c1e-0001"), 1);
  EXPECT_EQ(applications("9b2f7c1e-0002"), 1);
  Json rows = portal.control("GET", "/__control/mutations").body["mutations"];
  // Four deliveries leave two rows, one for each mutation id; a repeat raises the row's delivery
  // count instead of adding a row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["deliveries"], 2);
}

TEST_F(SyncTest, ConcurrentDeliveriesOfOneBatchApplyOnce) {
  // The client may send one request through two transports; both may arrive together.
  Json batch = Json::array();
  for (int i = 0; i < 20; ++i) {
    batch.push_back({{"mutationId", "race-" + std::to_string(i)},
                     {"action", "PROFILE_NAME_UPDATE"},
                     {"payload", {{"name", "Name " + std::to_string(i)}}}});
  }
  std::vector<std::thread> senders;
  // Four threads send the same 20 mutations, 80 deliveries in all. They can share the fixture
  // because sync only reads the token and opens its own client. The replies are not checked here,
  // since which thread wins is open.
  for (int t = 0; t < 4; ++t) senders.emplace_back([&] { sync(batch); });
  // All threads must end before the counts are read, and before the batch they hold by reference
  // goes away.
  for (auto& s : senders) s.join();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(applications("race-" + std::to_string(i)), 1) << i;
}

TEST_F(SyncTest, ARejectedMutationIsEvaluatedAgainOnRetry) {
  Json m = {
      {"mutationId", "retry-1"}, {"action", "PROFILE_NAME_UPDATE"}, {"payload", {{"name", "  "}}}};
  // A name of blanks is refused. The refusal must not use up the mutation id, or the corrected
  // retry below would be taken for a repeat.
  EXPECT_EQ(sync(Json::array({m})).body["results"][0]["status"], "REJECTED");
  m["payload"]["name"] = "Chinedu Okonkwo Snr";
  EXPECT_EQ(sync(Json::array({m})).body["results"][0]["status"], "APPLIED");
  // Only the successful attempt counts as an application.
  EXPECT_EQ(applications("retry-1"), 1);
}

TEST_F(SyncTest, TemporaryIdsResolveAcrossBatches) {
  // A creating action of a later feature, registered the way features register theirs.
  portal.portal().actions().add("TEST_NOTICE_CREATE",
                                [](ActionContext& ctx, const Json& payload) -> Result<Json> {
                                  // The notice is addressed to the calling user, so it shows up in
                                  // that user's list and may be marked read by them.
                                  NewNotification n;
                                  n.groupId = ctx.user.groupId;
                                  n.userId = ctx.user.userId;
                                  n.title = str(payload, "title");
                                  n.body = "Created offline";
                                  // The "id" in the result is the server id that the mutation's
                                  // clientTempId stands for from then on.
                                  return Json{{"id", postNotification(ctx.store, n)}};
                                });
  Reply created = sync(Json::array({{{"mutationId", "c-1"},
                                     {"action", "TEST_NOTICE_CREATE"},
                                     {"clientTempId", "offline_note_1766000000000_ab12"},
                                     {"payload", {{"title", "Made offline"}}}}}));
  ASSERT_EQ(created.body["results"][0]["status"], "APPLIED") << created.raw;
  std::string serverId = created.body["results"][0]["result"]["id"];
  // If both ids were equal, the checks below could not tell whether the temporary one was
  // resolved.
  ASSERT_NE(serverId, "offline_note_1766000000000_ab12");

  // After a client restart the next mutation still names the temporary id, nested in lists.
  Reply later =
      sync(Json::array({{{"mutationId", "c-2"},
                         {"action", "NOTIFICATION_MARK_READ"},
                         {"payload",
                          {{"messageId", "offline_note_1766000000000_ab12"},
                           {"context", {{"ids", {"offline_note_1766000000000_ab12"}}}}}}}}));
  ASSERT_EQ(later.body["results"][0]["status"], "APPLIED") << later.raw;
  // The result names the server id although the payload held only the temporary one.
  EXPECT_EQ(later.body["results"][0]["result"]["notificationId"], serverId);
  EXPECT_TRUE(notification(serverId)["isRead"].get<bool>());

  // A replay of the creating mutation returns the same id and creates nothing new.
  Reply replay = sync(Json::array({{{"mutationId", "c-1"},
                                    {"action", "TEST_NOTICE_CREATE"},
                                    {"clientTempId", "offline_note_1766000000000_ab12"},
                                    {"payload", {{"title", "Made offline"}}}}}));
  // The replay carries the same mutation id, so the action does not run a second time and the
  // stored id comes back.
  EXPECT_EQ(replay.body["results"][0]["status"], "ALREADY_APPLIED");
  EXPECT_EQ(replay.body["results"][0]["result"]["id"], serverId);
}

TEST_F(SyncTest, TemporaryIdsResolveWithinOneBatchAndStayPerUser) {
  portal.portal().actions().add("TEST_NOTICE_CREATE",
                                [](ActionContext& ctx, const Json&) -> Result<Json> {
                                  NewNotification n;
                                  n.groupId = ctx.user.groupId;
                                  n.userId = ctx.user.userId;
                                  n.title = "t";
                                  n.body = "b";
                                  return Json{{"id", postNotification(ctx.store, n)}};
                                });
  // The order matters: b-1 must be applied first so that tmp_1 has a server id when b-2 names it.
  Reply r = sync(Json::array({
      {{"mutationId", "b-1"},
       {"action", "TEST_NOTICE_CREATE"},
       {"clientTempId", "tmp_1"},
       {"payload", Json::object()}},
      {{"mutationId", "b-2"},
       {"action", "NOTIFICATION_MARK_READ"},
       {"payload", {{"messageId", "tmp_1"}}}},
  }));
  EXPECT_EQ(r.body["results"][1]["status"], "APPLIED") << r.raw;
  // Another user's "tmp_1" means nothing for this one.
  std::string other = portal.signIn("usr_par_obi");
  Reply o = portal.post("/api/portal/sync",
                        {{"mutations", Json::array({{{"mutationId", "b-3"},
                                                     {"action", "NOTIFICATION_MARK_READ"},
                                                     {"payload", {{"messageId", "tmp_1"}}}}})}},
                        other);
  // Clients choose temporary ids themselves, so two users may pick the same one; a shared lookup
  // would let one act on the other's notice.
  EXPECT_EQ(o.body["results"][0]["status"], "REJECTED");
}

TEST_F(SyncTest, MalformedBatchesAndMutations) {
  // A missing "mutations" list makes the whole request invalid, while an empty list is valid and
  // gives empty results.
  EXPECT_EQ(portal.post("/api/portal/sync", {{"changes", Json::array()}}, token).status, 400);
  EXPECT_EQ(portal.post("/api/portal/sync", {{"mutations", Json::array()}}, token).body["results"],
            Json::array());
  // Without a token even an empty batch is refused.
  EXPECT_EQ(portal.post("/api/portal/sync", {{"mutations", Json::array()}}).status, 401);
  // The three faults are a missing mutation id, a payload that is text and not an object, and a
  // campus of another school. Each is rejected in its own place and the request itself still
  // succeeds.
  Reply r = sync(
      Json::array({{{"action", "PROFILE_NAME_UPDATE"}},
                   {{"mutationId", "p-1"}, {"action", "PROFILE_NAME_UPDATE"}, {"payload", "text"}},
                   {{"mutationId", "p-2"},
                    {"action", "NOTIFICATION_MARK_READ"},
                    {"campusId", "sch_hca"},
                    {"payload", {{"messageId", "ntf_bfp_pta"}}}}}));
  ASSERT_EQ(r.body["results"].size(), 3u);
  for (const Json& x : r.body["results"]) EXPECT_EQ(x["status"], "REJECTED");
  // This parent may mark ntf_bfp_pta as read, as another test shows, so the campus is the only
  // reason for the refusal.
  EXPECT_EQ(r.body["results"][2]["error"], "You do not have access to this campus.");
}

TEST_F(SyncTest, AnOmittedAcknowledgementStillApplied) {
  // The fault names one mutation whose result is held back from the reply; the mutation itself is
  // still carried out.
  ASSERT_EQ(portal.control("POST", "/__control/faults", {{"omitAckMutationId", "lost-1"}}).status,
            200);
  // The first mutation is not touched by the fault and shows that the rest of the reply stays
  // intact.
  Json batch = Json::array({
      {{"mutationId", "lost-0"},
       {"action", "NOTIFICATION_MARK_READ"},
       {"payload", {{"messageId", "ntf_bfp_pta"}}}},
      {{"mutationId", "lost-1"},
       {"action", "NOTIFICATION_MARK_READ"},
       {"payload", {{"messageId", "ntf_bfp_resume"}}}},
  });
  Reply r = sync(batch);
  // Two mutations were sent and one result came back. For the client this looks the same as a
  // mutation that was not handled, so it has to send it again.
  ASSERT_EQ(r.body["results"].size(), 1u);
  EXPECT_EQ(r.body["results"][0]["mutationId"], "lost-0");
  // The client sends it again and learns it was applied.
  Reply again = sync(Json::array({batch[1]}));
  EXPECT_EQ(again.body["results"][0]["status"], "ALREADY_APPLIED");
  // Two deliveries, one application: the missing result did not lead to a second run.
  EXPECT_EQ(applications("lost-1"), 1);
}

}  // namespace
}  // namespace korvane::devportal::testing
