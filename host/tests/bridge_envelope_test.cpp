/*
 * Pins down the wire format between the pages and the host: which request bodies decode to
 * arguments and bytes, how replies are encoded, and which paths name a command. Requests are built
 * by hand with the two helpers below, and one reply is fed back into the decoder to show that both
 * directions share the frame layout.
 */
#include "shell/bridge_envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::bridge {
namespace {

// Builds a frame: a four-byte little-endian JSON length, the JSON, then the raw bytes. The length
// is passed separately so that a test can lie about it; 1000 becomes the bytes 232, 3, 0, 0.
Bytes frame(const std::string& json, const Bytes& tail, std::uint32_t claimed) {
  Bytes out;
  out.reserve(4 + json.size() + tail.size());
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<unsigned char>((claimed >> shift) & 0xff));
  for (char c : json) out.push_back(static_cast<unsigned char>(c));
  for (unsigned char b : tail) out.push_back(b);
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(BridgeEnvelope, DecodesJsonAndFrames) {
  auto plain = decodeRequest(kJsonType, text(R"({"name":"Ada"})"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().args["name"], "Ada");
  EXPECT_TRUE(plain.value().bytes.empty());

  // The 3 in "$bytes" matches the three tail bytes. These include 0 and 255, which would not
  // survive handling as C strings or UTF-8 text.
  const std::string json = R"({"body":{"$bytes":3},"url":"x"})";
  auto framed = decodeRequest(kFrameType, frame(json, {0, 255, 7}, json.size()));
  ASSERT_TRUE(framed.ok());
  EXPECT_EQ(framed.value().args["url"], "x");
  EXPECT_EQ(framed.value().bytes, (Bytes{0, 255, 7}));

  // An empty body stands for a call without arguments and must give an object, not null.
  auto empty = decodeRequest(kJsonType, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().args.is_object());
}

TEST(BridgeEnvelope, RefusesMalformedBodies) {
  const std::string json = R"({"a":1})";
  // Each body has one defect. The framed "42" carries its correct length of 2, so it can be
  // refused only for not being an object.
  struct Case {
    const char* what;
    const char* type;
    Bytes body;
  } cases[] = {
      {"frame shorter than its prefix", kFrameType, Bytes{1, 0}},
      {"length past the end", kFrameType, frame(json, {}, 1000)},
      {"not JSON", kJsonType, text("{nope")},
      {"JSON but not an object", kJsonType, text("[1,2]")},
      {"framed JSON not an object", kFrameType, frame("42", {}, 2)},
  };
  for (const auto& c : cases) {
    auto r = decodeRequest(c.type, c.body);
    EXPECT_FALSE(r.ok()) << c.what;
  }
}

TEST(BridgeEnvelope, EncodesValuesErrorsAndBytes) {
  auto ok = encodeReply(CommandResult(Reply(Json{{"a", 1}})));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.contentType, kJsonType);
  EXPECT_EQ(std::string(ok.head.begin(), ok.head.end()), R"({"a":1})");
  EXPECT_TRUE(ok.tail.empty());

  // An error travels as its bare message, not wrapped in JSON.
  auto err = encodeReply(CommandResult(fail("Failed to write file: disk full")));
  EXPECT_EQ(err.status, 500);
  EXPECT_EQ(std::string(err.head.begin(), err.head.end()), "Failed to write file: disk full");

  auto withBytes =
      encodeReply(CommandResult(Reply::withBytes(Json{{"status", 200}}, "body", Bytes{9, 8, 7})));
  EXPECT_EQ(withBytes.contentType, kFrameType);
  EXPECT_EQ(withBytes.tail, (Bytes{9, 8, 7}));
  // Head and tail sent one after the other must form a complete frame, so the head has to carry
  // the length prefix as well as the JSON.
  auto back = decodeRequest(kFrameType, [&] {
    Bytes all = withBytes.head;
    all.insert(all.end(), withBytes.tail.begin(), withBytes.tail.end());
    return all;
  }());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().args["bytesKey"], "body");
  EXPECT_EQ(back.value().args["value"]["status"], 200);
  EXPECT_EQ(back.value().bytes, (Bytes{9, 8, 7}));
}

// An empty result means that the path names no command. Upper case, dots, percent escapes and a
// missing slash after the prefix are all refused.
TEST(BridgeEnvelope, CommandNamesFromPaths) {
  struct Case {
    const char* path;
    const char* command;
  } cases[] = {
      {"/__bridge/greet", "greet"}, {"/__bridge/sql_select", "sql_select"},
      {"/__bridge/", ""},           {"/__bridge/../index.html", ""},
      {"/__bridge/Greet", ""},      {"/__bridge/a%2Fb", ""},
      {"/index.html", ""},          {"/__bridgegreet", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commandFromPath(c.path), c.command) << c.path;
}

}  // namespace
}  // namespace korvane::bridge
