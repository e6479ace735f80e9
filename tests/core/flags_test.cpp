// The flag parser over the engine table, a table of every type and a texture-style table.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "yflags.h"

namespace {

// A null pointer becomes an empty optional, so "no text" and "empty text" stay different in a
// comparison. The copy also stays valid after a later reset or parse frees the original.
std::optional<std::string> text_of(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

// A plain copy of YEngineFlags with owned texts, so records compare as a whole.
struct EngineView {
  std::optional<std::string> gl_library;
  int32_t windowed, verbose, width, height, safemode, quiet, do_logging, append_log;
  std::optional<std::string> bootscriptname;

  // The initialisers go by position, so their order has to match the field declarations above.
  // Eight of them share one type, and swapping two would still compile and compare the wrong
  // settings.
  static EngineView of(const YEngineFlags& f) {
    return {text_of(f.gl_library), f.windowed, f.verbose, f.width, f.height, f.safemode,
            f.quiet, f.do_logging, f.append_log, text_of(f.bootscriptname)};
  }
  // By position: no library, windowed 1, verbose 0, 640 by 480, safemode 0, quiet 0, do_logging 1,
  // append_log 0, no script name. The expected views in the engine tests start from these values.
  static EngineView defaults() {
    return {std::nullopt, 1, 0, 640, 480, 0, 0, 1, 0, std::nullopt};
  }
  bool operator==(const EngineView& o) const {
    return gl_library == o.gl_library && windowed == o.windowed && verbose == o.verbose &&
           width == o.width && height == o.height && safemode == o.safemode &&
           quiet == o.quiet && do_logging == o.do_logging && append_log == o.append_log &&
           bootscriptname == o.bootscriptname;
  }
};

// GoogleTest calls this to print both records when a comparison fails. The labels are the flag
// letters the parser takes, so W is the width and w is windowed.
std::ostream& operator<<(std::ostream& os, const EngineView& v) {
  auto t = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; };
  return os << "{g=" << t(v.gl_library) << " w=" << v.windowed << " v=" << v.verbose
            << " W=" << v.width << " H=" << v.height << " S=" << v.safemode << " q=" << v.quiet
            << " l=" << v.do_logging << " a=" << v.append_log
            << " s=" << t(v.bootscriptname) << "}";
}

// The parser writes into the global yengine_flags, so settings would leak from one test into the
// next. The reset before covers whatever ran earlier, and the one after releases texts the test
// left behind.
class EngineFlags : public ::testing::Test {
 protected:
  void SetUp() override { ycore_flags_reset(); }
  void TearDown() override { ycore_flags_reset(); }
};

TEST_F(EngineFlags, ResetGivesTheDefaults) {
  EXPECT_EQ(EngineView::of(yengine_flags), EngineView::defaults());
}

TEST_F(EngineFlags, ResetFreesTexts) {
  EXPECT_EQ(ycore_flags_parse("g=libGL.so s=boot2"), 1);
  // Both texts must really exist before the reset. Otherwise the test would pass without having
  // freed anything.
  ASSERT_NE(yengine_flags.gl_library, nullptr);
  ASSERT_NE(yengine_flags.bootscriptname, nullptr);
  ycore_flags_reset();  // LeakSanitizer reports the texts if they are dropped
  EXPECT_EQ(EngineView::of(yengine_flags), EngineView::defaults());
}

// A result of 1 means the whole text was accepted, 0 that some part was refused. The change
// function edits a default view, so a setting that a row does not mention is also checked to be
// untouched.
struct EngineCase {
  const char* text;
  int result;
  std::function<void(EngineView&)> change;
};

// A refusal does not undo or stop the rest: "!W=800" returns 0 because W takes no "!", yet the
// width becomes 800. Blanks after "=" are skipped before a text, so "s= v" stores "v" and does not
// turn on verbose. The characters + and / separate keys but are ordinary inside a text, as the
// library paths show.
TEST_F(EngineFlags, TableOfTexts) {
  const EngineCase cases[] = {
      {"W=800 H=600 !w", 1, [](EngineView& v) { v.width = 800, v.height = 600, v.windowed = 0; }},
      {"W800", 1, [](EngineView& v) { v.width = 800; }},
      {"w=0", 0, [](EngineView&) {}},
      {"!W=800", 0, [](EngineView& v) { v.width = 800; }},
      {"-W=800", 0, [](EngineView& v) { v.width = 800; }},
      {"Z", 0, [](EngineView&) {}},
      {"Z=5", 0, [](EngineView&) {}},
      {"s=", 1, [](EngineView&) {}},
      {"s=a s=", 1, [](EngineView&) {}},
      {"s=a s=b", 1, [](EngineView& v) { v.bootscriptname = "b"; }},
      {"g=lib/gl+x/libGL.so.1", 1, [](EngineView& v) { v.gl_library = "lib/gl+x/libGL.so.1"; }},
      {"g=/usr/lib/libGL.so.1", 1, [](EngineView& v) { v.gl_library = "/usr/lib/libGL.so.1"; }},
      {"s='my boot'", 1, [](EngineView& v) { v.bootscriptname = "my boot"; }},
      {"s=\"my boot\" v", 1, [](EngineView& v) { v.bootscriptname = "my boot", v.verbose = 1; }},
      {"s='abc", 1, [](EngineView& v) { v.bootscriptname = "abc"; }},
      {"s=''", 1, [](EngineView&) {}},
      {"s= v", 1, [](EngineView& v) { v.bootscriptname = "v"; }},
      {"s\tq", 1, [](EngineView& v) { v.bootscriptname = "q"; }},
      {"W=-x", 0, [](EngineView&) {}},
      {"W=-", 0, [](EngineView&) {}},
      {"W=", 0, [](EngineView&) {}},
      {"W=-12", 1, [](EngineView& v) { v.width = -12; }},
      {"W=4294967297", 1, [](EngineView& v) { v.width = 1; }},
      {"W=-2147483648", 1, [](EngineView& v) { v.width = INT32_MIN; }},
      {"W=2147483648", 1, [](EngineView& v) { v.width = INT32_MIN; }},
      {"W=99999999999999999999", 1,
       [](EngineView& v) {
         // Integers wrap modulo 2^32, and unsigned arithmetic does this with defined behaviour.
         // Twenty nines come to 1661992959, which still fits a positive int32_t. By the same rule
         // 4294967297 gives 1, and 2147483648 gives INT32_MIN.
         uint32_t w = 0;
         for (int i = 0; i < 20; ++i) w = w * 10u + 9u;
         v.width = static_cast<int32_t>(w);
       }},
      {"! w", 0, [](EngineView&) {}},
      {"q+v/!l", 1, [](EngineView& v) { v.quiet = 1, v.verbose = 1, v.do_logging = 0; }},
      {"W=800 !", 0, [](EngineView& v) { v.width = 800; }},
      {"W=800 -", 0, [](EngineView& v) { v.width = 800; }},
      {"!", 0, [](EngineView&) {}},
      {"", 1, [](EngineView&) {}},
      {" \t\n+/", 1, [](EngineView&) {}},
      {"\r", 0, [](EngineView&) {}},  // CR is not a separator
      {"\xe9W=5", 0, [](EngineView& v) { v.width = 5; }},
      {"s=\xe9\xff", 1, [](EngineView& v) { v.bootscriptname = "\xe9\xff"; }},
      {"S a q l", 1, [](EngineView& v) { v.safemode = 1, v.append_log = 1, v.quiet = 1; }},
      {"!v!S!a!q!l!w", 1,
       [](EngineView& v) { v.verbose = 0, v.safemode = 0, v.append_log = 0, v.quiet = 0,
                           v.do_logging = 0, v.windowed = 0; }},
      {"h=5", 0, [](EngineView&) {}},  // keys are case-sensitive: h is not H
      {nullptr, 1, [](EngineView&) {}},
  };
  for (const EngineCase& c : cases) {
    // The null row has no characters to print, so the trace gets a label in its place.
    SCOPED_TRACE(c.text ? c.text : "(null text)");
    // Parsing adds to the current settings, so without this reset a width set by one row would
    // show up in the next.
    ycore_flags_reset();
    EngineView want = EngineView::defaults();
    c.change(want);
    EXPECT_EQ(ycore_flags_parse(c.text), c.result);
    EXPECT_EQ(EngineView::of(yengine_flags), want);
  }
}

TEST_F(EngineFlags, EachWordAddsToTheSettings) {
  // The host passes each argument separately; a failed word still applies the rest.
  EXPECT_EQ(ycore_flags_parse("W=1024"), 1);
  // H finds no digit after it, so the word fails and the height keeps its old value until the next
  // call sets 768.
  EXPECT_EQ(ycore_flags_parse("Hx"), 0);
  EXPECT_EQ(ycore_flags_parse("H=768 g=a"), 1);
  EXPECT_EQ(ycore_flags_parse("g=b"), 1);  // replaces (and frees) the first text
  EngineView want = EngineView::defaults();
  // The width comes from the first call, the height from the third and the library from the
  // fourth, which shows that no call resets what an earlier one stored.
  want.width = 1024, want.height = 768, want.gl_library = "b";
  EXPECT_EQ(EngineView::of(yengine_flags), want);
}

// A record and table with one key of every type.
struct AllTypes {
  int32_t b;
  int32_t i;
  float f;
  double d;
  // Holds a heap copy made by the parser, or null for no text. Whoever owns the record has to free
  // it.
  char* t;
};

// The parser finds the field through the offset, so the row order does not have to follow the
// struct. The order still matters for lookup: the first row with a key wins and the YFLAG_END row
// stops the search. The second "i" row and the "x" row are there to prove those two rules.
const YFlagDef kAllTypesTable[] = {
    {'b', YFLAG_BOOL, offsetof(AllTypes, b), "boolean"},
    {'i', YFLAG_INT, offsetof(AllTypes, i), "int"},
    {'f', YFLAG_FLOAT, offsetof(AllTypes, f), "float"},
    {'d', YFLAG_DOUBLE, offsetof(AllTypes, d), "double"},
    {'t', YFLAG_TEXT, offsetof(AllTypes, t), "text"},
    {'i', YFLAG_BOOL, offsetof(AllTypes, b), "shadowed duplicate"},
    {0, YFLAG_END, 0, nullptr},
    {'x', YFLAG_INT, offsetof(AllTypes, i), "past the end"},
};

struct AllTypesView {
  int32_t b, i;
  float f;
  double d;
  std::optional<std::string> t;
};

struct AllTypesCase {
  const char* text;
  int result;
  std::function<void(AllTypesView&)> change;
};

TEST(FlagParser, EveryType) {
  // The real fields start at values other than zero, so a refused number such as "f=.5" can be
  // told apart from one that was stored as zero.
  const float kF0 = 7.0f;
  const double kD0 = 9.0;
  // A real number needs a digit before the point but none after it: "f=1." gives 1 while "f=.5"
  // and "f=-.25" are refused. A closing quote ends a text at once, so "t='a b'i=4" goes straight
  // on to the key i. Inside double quotes a single quote is an ordinary character, and the other
  // way round it would be the delimiter.
  const AllTypesCase cases[] = {
      {"f=1.5", 1, [](AllTypesView& v) { v.f = 1.5f; }},
      {"f=.5", 0, [](AllTypesView&) {}},
      {"f=1.", 1, [](AllTypesView& v) { v.f = 1.0f; }},
      {"f=-0.25", 1, [](AllTypesView& v) { v.f = -0.25f; }},
      {"f=-.25", 0, [](AllTypesView&) {}},
      {"!f=2", 0, [](AllTypesView& v) { v.f = 2.0f; }},
      {"f=1.5e3", 0, [](AllTypesView& v) { v.f = 1.5f; }},  // no exponent: e and 3 are keys
      {"f=0.1", 1, [](AllTypesView& v) { v.f = 0.1f; }},
      {"d=-2.5", 1, [](AllTypesView& v) { v.d = -2.5; }},
      {"d7", 1, [](AllTypesView& v) { v.d = 7.0; }},
      {"t=\"it's\"", 1, [](AllTypesView& v) { v.t = "it's"; }},
      {"t=a/b+c i=3", 1, [](AllTypesView& v) { v.t = "a/b+c", v.i = 3; }},
      {"t='a b'i=4", 1, [](AllTypesView& v) { v.t = "a b", v.i = 4; }},
      {"t=\"unterminated 'x", 1, [](AllTypesView& v) { v.t = "unterminated 'x"; }},
      {"t=\"", 1, [](AllTypesView&) {}},
      {"!t=x", 0, [](AllTypesView& v) { v.t = "x"; }},
      {"i5", 1, [](AllTypesView& v) { v.i = 5; }},
      {"i=-5", 1, [](AllTypesView& v) { v.i = -5; }},
      {"!i=3", 0, [](AllTypesView& v) { v.i = 3; }},
      {"i==3", 0, [](AllTypesView&) {}},  // only one "=" is skipped
      {"b", 1, [](AllTypesView& v) { v.b = 1; }},
      {"b !b", 1, [](AllTypesView& v) { v.b = 0; }},
      {"x=1", 0, [](AllTypesView&) {}},  // rows after the end are not seen
      {"i", 0, [](AllTypesView&) {}},    // the first row for a key wins (int, no digits)
  };
  for (const AllTypesCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh record for each row. The text must start as null, because the parser frees the old
    // pointer when it stores a new text.
    AllTypes rec = {0, 0, kF0, kD0, nullptr};
    AllTypesView want = {0, 0, kF0, kD0, std::nullopt};
    c.change(want);
    EXPECT_EQ(flagparse_parse(c.text, kAllTypesTable, &rec), c.result);
    EXPECT_EQ(rec.b, want.b);
    EXPECT_EQ(rec.i, want.i);
    // The comparison is exact on purpose. Values such as 1.5 and -0.25 have exact binary forms,
    // and "f=0.1" has to round to the same float as the literal 0.1f.
    EXPECT_EQ(rec.f, want.f);
    EXPECT_EQ(rec.d, want.d);
    EXPECT_EQ(text_of(rec.t), want.t);
    // Has to come after the text comparison above. Rows that store no text pass null, which free
    // accepts.
    free(rec.t);
  }
}

// Distance in units of the last place between two finite doubles of the same sign.
int64_t ulps_apart(double a, double b) {
  int64_t ia, ib;
  // Copying the bytes reads the bit pattern without breaking the aliasing rules. For doubles of
  // one sign these patterns, taken as integers, are ordered by magnitude, so two neighbouring
  // doubles differ by 1.
  memcpy(&ia, &a, sizeof a);
  memcpy(&ib, &b, sizeof b);
  // Subtracting the smaller from the larger keeps the result from going negative. With one sign on
  // both inputs the difference cannot overflow.
  return ia > ib ? ia - ib : ib - ia;
}

TEST(FlagParser, RealValuesAccumulateDigitByDigit) {
  struct {
    const char* text;
    double want;
  } cases[] = {
      {"d=3.14159", 3.14159},
      {"d=-3.14159", -3.14159},
      {"d=123456.789", 123456.789},
      {"d=0.000001", 0.000001},
      {"d=2.718281828459045", 2.718281828459045},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AllTypes rec = {};
    ASSERT_EQ(flagparse_parse(c.text, kAllTypesTable, &rec), 1);
    // Building a value one digit at a time can round at several steps, so the result may lie up to
    // four doubles away from the correctly rounded literal.
    EXPECT_LE(ulps_apart(rec.d, c.want), 4);
  }
}

TEST(FlagParser, HugeNumbersGiveInfinityNotOverflow) {
  // This is 10^40, above the largest float of about 3.4e38 but well inside the range of a double.
  // The 401 nines below exceed the largest double too, so the two texts cover overflow of either
  // type.
  const std::string forty_digits = "1" + std::string(40, '0');
  const std::string four_hundred = "9" + std::string(400, '9');
  AllTypes rec = {};
  EXPECT_EQ(flagparse_parse(("f=" + forty_digits).c_str(), kAllTypesTable, &rec), 1);
  EXPECT_TRUE(std::isinf(rec.f) && rec.f > 0);
  EXPECT_EQ(flagparse_parse(("f=-" + forty_digits + ".5").c_str(), kAllTypesTable, &rec), 1);
  EXPECT_TRUE(std::isinf(rec.f) && rec.f < 0);
  EXPECT_EQ(flagparse_parse("f=340282346638528859811704183484516925440", kAllTypesTable, &rec),
            1);
  // The 39-digit number is exactly FLT_MAX, the last finite float. It marks the boundary: it must
  // be stored as it is and not turn into infinity.
  EXPECT_EQ(rec.f, FLT_MAX);
  EXPECT_EQ(flagparse_parse(("d=" + four_hundred).c_str(), kAllTypesTable, &rec), 1);
  EXPECT_TRUE(std::isinf(rec.d) && rec.d > 0);
  EXPECT_EQ(flagparse_parse(("f=" + four_hundred).c_str(), kAllTypesTable, &rec), 1);
  EXPECT_TRUE(std::isinf(rec.f) && rec.f > 0);
  // A very long fraction adds nothing once its terms vanish.
  EXPECT_EQ(flagparse_parse(("d=1." + std::string(400, '0') + "1").c_str(), kAllTypesTable, &rec),
            1);
  // The final 1 stands at the 401st decimal place, far below the smallest positive double of about
  // 4.9e-324, so the sum has to stay exactly 1.0.
  EXPECT_EQ(rec.d, 1.0);
}

TEST(FlagParser, TextFieldIsReplacedAndFreed) {
  AllTypes rec = {};
  EXPECT_EQ(flagparse_parse("t=first", kAllTypesTable, &rec), 1);
  // After the second parse this pointer is dangling, so it is checked for null here and not used
  // again. Comparing it with the new pointer would prove nothing, since the allocator may hand out
  // the same address.
  char* first = rec.t;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(flagparse_parse("t=second", kAllTypesTable, &rec), 1);
  EXPECT_STREQ(rec.t, "second");  // the first copy was freed (LeakSanitizer checks)
  EXPECT_EQ(flagparse_parse("t=\"\"", kAllTypesTable, &rec), 1);
  // An empty quoted text is stored as null, not as an empty string, which also leaves this record
  // with nothing to free.
  EXPECT_EQ(rec.t, nullptr);
}

// The shape of a texture name's options: one int and four booleans.
struct TexOptions {
  int32_t aniso;
  int32_t clamp, linear_min, linear_mag, mipmap;
};

const YFlagDef kTexTable[] = {
    {'a', YFLAG_INT, offsetof(TexOptions, aniso), "anisotropy"},
    {'c', YFLAG_BOOL, offsetof(TexOptions, clamp), "clamp"},
    {'d', YFLAG_BOOL, offsetof(TexOptions, linear_min), "linear_min"},
    {'u', YFLAG_BOOL, offsetof(TexOptions, linear_mag), "linear_mag"},
    {'m', YFLAG_BOOL, offsetof(TexOptions, mipmap), "mipmap"},
    {0, YFLAG_END, 0, nullptr},
};

// Keys may follow each other without separators, because a number ends at the first character that
// is not a digit. In "a4c!m" the a takes 4, c sets clamp and !m clears mipmap, giving {4, 1, 1, 1,
// 0}.
TEST(FlagParser, TextureStyleOptions) {
  struct {
    const char* text;
    int result;
    TexOptions want;
  } cases[] = {
      {"a0!d!m!u", 1, {0, 0, 0, 0, 0}},
      {"a0!m!u", 1, {0, 0, 1, 0, 0}},
      {"a-1", 1, {-1, 0, 1, 1, 1}},
      {"c", 1, {-1, 1, 1, 1, 1}},
      {"a4c!m", 1, {4, 1, 1, 1, 0}},
      {"a", 0, {-1, 0, 1, 1, 1}},
      {"a-", 0, {-1, 0, 1, 1, 1}},
      {"q", 0, {-1, 0, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The caller supplies the defaults and the parser overwrites just what the text names. That is
    // why the refused "a", "a-" and "q" leave exactly these values.
    TexOptions o = {-1, 0, 1, 1, 1};
    EXPECT_EQ(flagparse_parse(c.text, kTexTable, &o), c.result);
    EXPECT_EQ(o.aniso, c.want.aniso);
    EXPECT_EQ(o.clamp, c.want.clamp);
    EXPECT_EQ(o.linear_min, c.want.linear_min);
    EXPECT_EQ(o.linear_mag, c.want.linear_mag);
    EXPECT_EQ(o.mipmap, c.want.mipmap);
  }
}

}  // namespace
