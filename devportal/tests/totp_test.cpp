// One-time codes against the published test vectors of RFC 4226 and RFC 6238.
#include "totp.h"

#include <gtest/gtest.h>

namespace korvane::devportal {
namespace {

// Copies the characters as raw bytes with no base32 step, so the 20-character test key becomes a
// 20-byte secret.
Bytes asciiKey(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(TotpTest, HotpMatchesRfc4226Vectors) {
  const Bytes key = asciiKey("12345678901234567890");
  const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                            "254676", "287922", "162583", "399871", "520489"};
  // The counter doubles as the index into the table, so the order of the codes matters.
  for (std::uint64_t counter = 0; counter < 10; ++counter) {
    EXPECT_EQ(hotp(key, counter), expected[counter]) << counter;
  }
}

TEST(TotpTest, TotpMatchesRfc6238Sha1Vectors) {
  const Bytes key = asciiKey("12345678901234567890");
  struct Case {
    std::int64_t time;
    const char* code;
  };
  for (const Case& c : {Case{59, "94287082"}, Case{1111111109, "07081804"},
                        Case{1111111111, "14050471"}, Case{1234567890, "89005924"},
                        Case{2000000000, "69279037"}, Case{20000000000, "65353130"}}) {
    // A time turns into a counter by whole 30-second steps: 59 / 30 gives 1, and the eight-digit
    // code 94287082 ends in 287082, the six-digit code for counter 1 in the test above.
    EXPECT_EQ(totpAt(key, c.time, 30, 8), c.code) << c.time;
  }
}

TEST(TotpTest, Base32DecodesTheAuthenticatorAlphabet) {
  // "12345678901234567890" in base32, written as an authenticator app shows it.
  auto key = base32Decode("gezd gnbv gy3t qojq gezd gnbv gy3t qojq");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.value(), asciiKey("12345678901234567890"));
  EXPECT_FALSE(base32Decode("GEZD1").ok());  // "1" is not in the alphabet
  // Empty text has to be an error; an empty key would otherwise count as a successful decode.
  EXPECT_FALSE(base32Decode("").ok());
}

TEST(TotpTest, MatchAcceptsOneStepEitherSideAndNeverAUsedStep) {
  const Bytes key = asciiKey("12345678901234567890");
  // 37037037 * 30 is 1111111110, so this moment is one second into its step, and moving it by 30
  // seconds lands exactly one step away.
  const std::int64_t now = 1111111111;  // step 37037037
  const std::int64_t step = now / 30;
  // The last argument is the step used most recently, and -1 lies below every real step. The
  // result is the step that matched, not just a yes or no.
  EXPECT_EQ(matchTotp(key, totpAt(key, now), now, -1), step);
  EXPECT_EQ(matchTotp(key, totpAt(key, now - 30), now, -1), step - 1);
  EXPECT_EQ(matchTotp(key, totpAt(key, now + 30), now, -1), step + 1);
  // Sixty seconds back is two steps away, just outside the accepted window.
  EXPECT_FALSE(matchTotp(key, totpAt(key, now - 60), now, -1));
  EXPECT_FALSE(matchTotp(key, totpAt(key, now), now, step));  // already used
  EXPECT_FALSE(matchTotp(key, "12a456", now, -1));
  EXPECT_FALSE(matchTotp(key, "1234567", now, -1));
}

TEST(TotpTest, BackupCodesCompareOnLettersAndDigits) {
  EXPECT_EQ(normaliseBackupCode(" hc7k-2m9q "), "HC7K2M9Q");
  EXPECT_EQ(normaliseBackupCode("HC7K 2M9Q"), normaliseBackupCode("hc7k-2m9q"));
  Bytes key(32, 7);
  // Equal keys and equal normalised text must hash alike; the next check shows that the key itself
  // takes part in the hash.
  EXPECT_EQ(backupCodeHash(key, "HC7K2M9Q"), backupCodeHash(key, normaliseBackupCode("hc7k2m9q")));
  EXPECT_NE(backupCodeHash(key, "HC7K2M9Q"), backupCodeHash(Bytes(32, 8), "HC7K2M9Q"));
}

}  // namespace
}  // namespace korvane::devportal
