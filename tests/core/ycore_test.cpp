// Core start-up: locale detection and splitting, the engine information table and the
// bounded formatting function.
#include "ycore.h"

#include <gtest/gtest.h>
#include <lua5.1/lua.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ytest_support.h"

namespace {

std::string text(const char* s) { return s ? s : "<none>"; }

// Sets or unsets the four locale variables for the life of the object.
class LocaleEnv {
 public:
  // A null argument unsets its variable, while "" sets it to an empty value; the tables use both
  // cases.
  LocaleEnv(const char* lc_all, const char* lc_messages, const char* lang, const char* language) {
    const char* values[] = {lc_all, lc_messages, lang, language};
    for (int i = 0; i < 4; ++i) {
      const char* old = getenv(kNames[i]);
      // Copied into a std::string because the pointer from getenv may stop being valid once setenv
      // or unsetenv changes that variable.
      saved_[i] = old ? old : "";
      had_[i] = old != nullptr;
      if (values[i])
        setenv(kNames[i], values[i], 1);
      else
        unsetenv(kNames[i]);
    }
  }
  // Puts back what the constructor found. Nested objects unwind in reverse order, so an inner one
  // hands the outer one's values back.
  ~LocaleEnv() {
    for (int i = 0; i < 4; ++i) {
      if (had_[i])
        setenv(kNames[i], saved_[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }

 private:
  // Same order as the values array in the constructor, since one index serves both.
  static constexpr const char* kNames[4] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
  std::string saved_[4];
  // Tells a variable that was unset from one that was empty, as saved_ holds "" for both.
  bool had_[4];
};

// One input and the three parts expected from it; null means the part is absent.
struct SplitRow {
  const char* value;
  const char* language;
  const char* country;
  const char* variant;
};

// Separators matter only until the third part starts, so "ISO_8859-1" stays whole as a variant,
// while "C.UTF-8" breaks at the hyphen into "c", "UTF" and "8". In the row with \xc3\xa9, the
// first byte ends "ab", the second ends an empty country, and the rest, "_CD.e", becomes the
// variant.
TEST(CoreLocale, SplitTable) {
  const SplitRow rows[] = {
      {"en_US.ISO_8859-1", "en", "US", "ISO_8859-1"},
      {"de_DE@euro", "de", "DE", "euro"},
      {"POSIX", "posix", nullptr, nullptr},
      {"C", "c", nullptr, nullptr},
      {"C.UTF-8", "c", "UTF", "8"},
      {"en_US:de", "en", "US", nullptr},
      {"fr:de", "fr", nullptr, nullptr},
      {"fr_FR.UTF-8", "fr", "FR", "UTF-8"},
      {"EN_us.utf8:x", "en", "US", "utf8"},
      {"", nullptr, nullptr, nullptr},
      {":", nullptr, nullptr, nullptr},
      {":x", nullptr, nullptr, nullptr},
      {"_US", nullptr, "US", nullptr},
      {"ab\xc3\xa9_CD.e", "ab", nullptr, "_CD.e"},  // a non-ASCII byte ends a run
      {"\xff\xfe", nullptr, nullptr, nullptr},
      {"en_", "en", nullptr, nullptr},
  };
  for (const SplitRow& r : rows) {
    YLocale loc{};
    ycore_locale_split(r.value, &loc.language, &loc.country, &loc.variant);
    EXPECT_EQ(text(loc.language), text(r.language)) << r.value;
    EXPECT_EQ(text(loc.country), text(r.country)) << r.value;
    EXPECT_EQ(text(loc.variant), text(r.variant)) << r.value;
    ycore_locale_free(&loc);
  }
}

// The first four fields are the environment, with null for an unset variable; the others are the
// expected result.
struct DetectRow {
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  const char* language;
  const char* want_language;
  const char* want_country;
  const char* want_variant;
  // 2 when one of the variables gave a language, 1 when the built-in en_US default was used.
  int confidence;
};

// The variables are tried in the order LC_ALL, LC_MESSAGES, LANG, LANGUAGE, and the first that
// yields a language wins. One without a language is passed over: ":x" in LC_ALL leaves the choice
// to "de_DE", and "_x" is skipped although it has a country part. Two countries are corrected
// afterwards, en with UK to GB and ja with JA to JP.
TEST(CoreLocale, DetectTable) {
  const DetectRow rows[] = {
      {nullptr, nullptr, nullptr, nullptr, "en", "US", "ISO_8859-1", 1},
      {nullptr, "", "fr_FR.UTF-8", nullptr, "fr", "FR", "UTF-8", 2},
      {nullptr, nullptr, "en_UK", nullptr, "en", "GB", nullptr, 2},
      {nullptr, nullptr, "ja_JA.eucJP", nullptr, "ja", "JP", "eucJP", 2},
      {nullptr, nullptr, "de_UK", nullptr, "de", "UK", nullptr, 2},  // fix-up needs both
      {nullptr, nullptr, "de_DE@euro", nullptr, "de", "DE", "euro", 2},
      {nullptr, nullptr, "POSIX", nullptr, "posix", nullptr, nullptr, 2},
      {nullptr, nullptr, "C.UTF-8", nullptr, "c", "UTF", "8", 2},
      {nullptr, nullptr, "en_US:de", nullptr, "en", "US", nullptr, 2},
      {":x", nullptr, "de_DE", nullptr, "de", "DE", nullptr, 2},
      {"sv_SE", "fi_FI", "de_DE", "nl_NL", "sv", "SE", nullptr, 2},
      {nullptr, "fi_FI", "de_DE", "nl_NL", "fi", "FI", nullptr, 2},
      {nullptr, nullptr, nullptr, "nl_NL", "nl", "NL", nullptr, 2},
      {"", ":", "_x", "", "en", "US", "ISO_8859-1", 1},
      {nullptr, nullptr, "en_uk", nullptr, "en", "GB", nullptr, 2},  // fix-up after the case
  };
  for (const DetectRow& r : rows) {
    // Must exist before the detection call; it is destroyed at the end of each pass, so no row
    // sees the settings of the one before.
    LocaleEnv env(r.lc_all, r.lc_messages, r.lang, r.language);
    YLocale loc{};
    const int confidence = ycore_locale_detect(&loc);
    const std::string row = text(r.lc_all) + "/" + text(r.lc_messages) + "/" + text(r.lang) +
                            "/" + text(r.language);
    EXPECT_EQ(confidence, r.confidence) << row;
    EXPECT_EQ(text(loc.language), text(r.want_language)) << row;
    EXPECT_EQ(text(loc.country), text(r.want_country)) << row;
    EXPECT_EQ(text(loc.variant), text(r.want_variant)) << row;
    ycore_locale_free(&loc);
  }
}

TEST(CoreLocale, InitKeepsTheDetectedLocale) {
  LocaleEnv env(nullptr, nullptr, "ja_JA.eucJP", nullptr);
  ASSERT_EQ(ycore_init(0, nullptr), 1);
  EXPECT_EQ(text(ycore_info_string(8)), "ja");
  EXPECT_EQ(text(ycore_info_string(9)), "JP");
  EXPECT_EQ(text(ycore_info_string(10)), "eucJP");
  EXPECT_EQ(ycore_info_int(24), 2);
  {
    LocaleEnv none(nullptr, nullptr, nullptr, nullptr);
    ycore_init(0, nullptr);  // a second start-up replaces the record, keeps the source
  }
  // The inner object has already restored LANG to "ja_JA.eucJP", so "en" shows that the query
  // reads the record stored by the last ycore_init and not the environment.
  EXPECT_EQ(text(ycore_info_string(8)), "en");
  EXPECT_EQ(ycore_info_int(24), 1);
}

TEST(CoreInfo, Table) {
  LocaleEnv env(nullptr, nullptr, "POSIX", nullptr);
  // Created before ycore_init so that the start-up message is captured and can be counted.
  ytest::LogCapture log;
  ASSERT_EQ(ycore_init(0, nullptr), 1);
  EXPECT_EQ(log.count("Yolt core functionality initialized."), 1);
  ASSERT_NE(ycore_app_trigger(), nullptr);

  struct Row {
    int index;
    const char* value;
  };
  // Indices 17, 18 and 20 have no row here; the loop over 11 to 20 below only requires them to be
  // non-null.
  const Row rows[] = {
      {-1, nullptr},
      {0, "linux"},
      {1, "Linux"},
      {2, "Linux"},
      {3, "##PHYSICS_BACKEND##"},
      {4, nullptr},
      {5, nullptr},
      {6, "lua5"},
      {7, LUA_RELEASE},
      {8, "posix"},
      {9, nullptr},
      {10, nullptr},
      {11, "yolt"},
      {12, "Yolt Engine"},
      {13, "1"},
      {14, "0"},
      {15, "3914"},
      {16, "Fri Mar 11 17:06:43 GMT 2005"},
      {19, "Pellicorn"},
      {21, nullptr},
      {22, nullptr},
      {23, nullptr},
      {24, nullptr},
      {25, nullptr},
  };
  for (const Row& r : rows) EXPECT_EQ(text(ycore_info_string(r.index)), text(r.value)) << r.index;
  // Build-time texts are never none.
  for (int i = 11; i <= 20; ++i) EXPECT_NE(ycore_info_string(i), nullptr) << i;

  // Indices that hold texts give -1 from the integer query, as do those outside the table.
  for (int i = -1; i <= 20; ++i) EXPECT_EQ(ycore_info_int(i), -1) << i;
  EXPECT_EQ(ycore_info_int(21), 0);  // before the video start-up
  EXPECT_EQ(ycore_info_int(22), 0);
  EXPECT_EQ(ycore_info_int(23), 8);
  // LANG is set to "POSIX" above, so the locale came from a variable.
  EXPECT_EQ(ycore_info_int(24), 2);
  EXPECT_EQ(ycore_info_int(25), -1);

  // Picked to exceed a signed 16-bit range: the query reports 40000 - 65536 = -25536, while 48
  // passes unchanged.
  ywindow_width = 40000;
  ywindow_height = 48;
  EXPECT_EQ(ycore_info_int(21), -25536);
  EXPECT_EQ(ycore_info_int(22), 48);
  // These are globals shared with the rest of the program; the checks for 0 above rely on them
  // being back at zero if the test is repeated.
  ywindow_width = ywindow_height = 0;

  ycore_set_graphics_names("opengl", "llvmpipe");
  EXPECT_EQ(text(ycore_info_string(4)), "opengl");
  EXPECT_EQ(text(ycore_info_string(5)), "llvmpipe");
  // A null name replaces the earlier "llvmpipe" rather than leaving it in place.
  ycore_set_graphics_names("none", nullptr);
  EXPECT_EQ(text(ycore_info_string(4)), "none");
  EXPECT_EQ(ycore_info_string(5), nullptr);

  const char *name, *version, *long_version;
  ycore_platform_names(&name, &version, &long_version);
  EXPECT_STREQ(name, "linux");
  EXPECT_STREQ(version, "Linux");
  EXPECT_STREQ(long_version, "Linux");

  EXPECT_EQ(ycore_shutdown(), 1);
  EXPECT_EQ(log.count("Yolt core functionality shut down."), 1);
  EXPECT_EQ(ycore_app_trigger(), ycore_app_trigger());
  // Clears the names again, because the table above expects null at 4 and 5.
  ycore_set_graphics_names(nullptr, nullptr);
}

// The buffer is filled with 'x' before most calls, so a missing terminator or a stray write shows
// up. The return value alone can't tell a full fit from a cut: "fix0012" fits and gives 7, and the
// eight-character "abcdefgh" loses its last letter and also gives 7.
TEST(CoreSnprintf, Table) {
  char buf[8];
  // A text that fits returns its length.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ycore_snprintf(buf, sizeof buf, "%s", "abc"), 3);
  EXPECT_STREQ(buf, "abc");
  // A cut text returns the library's result, terminated.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ycore_snprintf(buf, sizeof buf, "%s", "abcdefghijkl"), 12);
  EXPECT_STREQ(buf, "abcdefg");
  // Exactly `size` characters: size - 1.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ycore_snprintf(buf, sizeof buf, "%s", "abcdefgh"), 7);
  EXPECT_STREQ(buf, "abcdefg");
  // Seven characters fit exactly.
  EXPECT_EQ(ycore_snprintf(buf, sizeof buf, "fix%04d", 12), 7);
  EXPECT_STREQ(buf, "fix0012");
  // Size 0 leaves the buffer alone.
  memset(buf, 'x', sizeof buf);
  // The result is still the length the text would need, here 3.
  EXPECT_EQ(ycore_snprintf(buf, 0, "%s", "abc"), 3);
  for (char c : buf) EXPECT_EQ(c, 'x');
  // With size 0 a null buffer is accepted, which allows measuring a text before allocating.
  EXPECT_EQ(ycore_snprintf(nullptr, 0, "%d", 12345), 5);
  // Size 1: only the terminator.
  memset(buf, 'x', sizeof buf);
  // The exact-size rule again: one character into size 1 gives 1 - 1 = 0.
  EXPECT_EQ(ycore_snprintf(buf, 1, "%s", "a"), 0);
  EXPECT_EQ(buf[0], '\0');
  // The byte just past the given size must stay untouched.
  EXPECT_EQ(buf[1], 'x');
}

// Null becomes a printable literal, and other text passes through unchanged.
TEST(CoreText, NoneIsPrintedAsNull) {
  EXPECT_STREQ(ycore_text_or_null(nullptr), "(null)");
  EXPECT_STREQ(ycore_text_or_null("x"), "x");
}

}  // namespace
