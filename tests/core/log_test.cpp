/*
 * Checks the logging core through a capturing sink, then the host's own sinks, which write to
 * standard error and a file and broadcast to listeners. The first group logs through macro sites
 * or plain calls and reads back what the capture holds. The second group runs in a fixture that
 * points the host sinks at a memory stream and an unbuffered file, so exact lines can be compared.
 * Sinks, masks and flags are shared by the whole process, so the fixture resets them before and
 * after each test.
 */
#include <gtest/gtest.h>
#include <physfs.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "yflags.h"
#include "ylog.h"
#include "ylog_sinks.h"
#include "ypayload.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

using ytest::LogCapture;

// Each helper is one call site with its own counter.
void error_site() { YLOG("test", YLOG_ERROR, "f", "error %d", 1); }
// Each site is called from a single test; a second user would find the count already advanced.
void always_site() { YLOG("test", YLOG_ALWAYS, "f", "always"); }
void verbose_site() { YLOG("test", YLOG_VERBOSE, "f", "verbose"); }

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool is_final(const ytest::LogLine& l) { return l.origin.rfind("(final)@f:", 0) == 0; }

TEST(Log, ErrorSiteLogsFiftyTimesTaggingTheLast) {
  LogCapture cap;
  // Call 50 is the last to log and carries the tag, at index 49; call 51 adds no line.
  for (int i = 0; i < 51; ++i) error_site();
  ASSERT_EQ(cap.lines().size(), 50u);
  for (int i = 0; i < 49; ++i) EXPECT_FALSE(is_final(cap.lines()[i])) << i;
  EXPECT_TRUE(is_final(cap.lines()[49]));
  EXPECT_EQ(cap.lines()[0].module, "test");
  EXPECT_EQ(cap.lines()[0].level_name, "ERROR");
  EXPECT_EQ(cap.lines()[0].message, "error 1");
}

TEST(Log, AlwaysSiteLogsEveryCallTaggingEvery256th) {
  LogCapture cap;
  for (int i = 0; i < 562; ++i) always_site();
  ASSERT_EQ(cap.lines().size(), 562u);
  std::vector<int> tagged;
  for (size_t i = 0; i < cap.lines().size(); ++i)
    if (is_final(cap.lines()[i])) tagged.push_back(static_cast<int>(i) + 1);
  // Positions count from 1: the first tag comes at 50, then 50 + 256 = 306 and 306 + 256 = 562.
  EXPECT_EQ(tagged, (std::vector<int>{50, 306, 562}));
}

TEST(Log, MaskedOffCallsStillAdvanceTheCounter) {
  LogCapture cap(YLOG_DEFAULT_MASK);
  // These 60 masked calls use up the site's 50 lines, so call 61 stays silent although the mask
  // now lets its level through.
  for (int i = 0; i < 60; ++i) verbose_site();
  ylog_set_mask(YLOG_DEFAULT_MASK | YLOG_VERBOSE);
  verbose_site();
  EXPECT_TRUE(cap.lines().empty());
}

// The formatting call cuts a 600-character message to 498 and an origin built from a 60-character
// file name to 38. The plain text call keeps all 600 and takes its origin as given, with no line
// number added.
TEST(Log, CutsOriginAndMessageButTextPassesWhole) {
  LogCapture cap;
  std::string long_msg(600, 'm');
  std::string long_file(60, 'f');
  ylog_printf("test", YLOG_ERROR, "f", 1, "%s", long_msg.c_str());
  ylog_printf("test", YLOG_ERROR, long_file.c_str(), 1, "x");
  ylog_text("ylua", YLOG_ERROR, "(script)", long_msg.c_str());
  ASSERT_EQ(cap.lines().size(), 3u);
  EXPECT_EQ(cap.lines()[0].message.size(), 498u);
  EXPECT_EQ(cap.lines()[1].origin.size(), 38u);
  EXPECT_EQ(cap.lines()[2].message.size(), 600u);
  EXPECT_EQ(cap.lines()[2].origin, "(script)");
}

TEST(Log, NoSinkDropsEverything) {
  LogCapture cap;
  ylog_shutdown();  // removes every sink, the capture's too; its records stay readable
  // Every level is open here, so the missing sink is the one reason nothing arrives.
  ylog_set_mask(~0);
  ylog_set_fatal_mask(YLOG_ERROR);
  // With no sink the fatal handler is not consulted either.
  ylog_printf("test", YLOG_ERROR, "f", 1, "boom");
  // Cleared before the sink returns, or the ERROR record below would count as fatal and abort the
  // test.
  ylog_set_fatal_mask(0);
  EXPECT_TRUE(cap.lines().empty());
  // The same calls with the sink back are seen, so the capture does see them.
  ylog_add_sink(&LogCapture::sink);
  ylog_printf("test", YLOG_ERROR, "f", 1, "seen");
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].message, "seen");
}

TEST(Log, LevelNames) {
  // Names belong to exact single-bit values: 12 is 4 + 8, both named on their own, yet the pair is
  // UNKNOWN. The last row is the smallest 32-bit integer, written as a subtraction because
  // 2147483648 does not fit an int.
  const std::pair<int32_t, const char*> rows[] = {
      {1, "VDEBUG"},        {2, "DEBUG"},         {4, "WARNING"},      {8, "ERROR"},
      {16, "UNREACHABLE"},  {32, "VERBOSE"},      {64, "RAREWARNING"}, {128, "USERWARNING"},
      {256, "USERERROR"},   {512, "ALWAYS"},      {12, "UNKNOWN"},     {0, "UNKNOWN"},
      {-2147483647 - 1, "UNKNOWN"}};
  for (const auto& r : rows) EXPECT_STREQ(ylog_level_name(r.first), r.second) << r.first;
}

TEST(LogDeathTest, FatalMaskAborts) {
  // This style runs the statement in a freshly started copy of the test program, so the abort ends
  // the child and its standard error is matched against the pattern.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LogCapture cap;
        ylog_set_fatal_mask(YLOG_ERROR);
        ylog_printf("test", YLOG_ERROR, "f", 1, "boom");
      },
      "\\*\\*FATAL\\*\\* :f:1: boom");
}

// The host sinks, writing to a memory stream and a PhysicsFS file.
class HostSinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ylog_shutdown();
    ylog_set_mask(YLOG_DEFAULT_MASK);
    ylog_set_fatal_mask(0);
    ycore_flags_reset();
    // The stream allocates and grows the buffer itself; the pointer and length are valid only
    // after a flush or close.
    err_ = open_memstream(&err_buf_, &err_len_);
    main_log_set_stderr(err_);
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    ASSERT_NE(PHYSFS_setWriteDir(dir_.path().c_str()), 0);
    file_ = PHYSFS_openWrite("log.txt");
    ASSERT_NE(file_, nullptr);
    PHYSFS_setBuffer(file_, 8192);
    // A size of 0 turns buffering off, so each write reaches the disk at once and file_text() can
    // read it while the handle is still open.
    PHYSFS_setBuffer(file_, 0);
    main_log_set_file(file_);
  }
  void TearDown() override {
    // The sinks go first, so nothing can log to the file or stream while they are being closed.
    ylog_shutdown();
    ylog_set_mask(~0);
    main_log_set_file(nullptr);
    main_log_set_trigger(nullptr);
    main_log_set_stderr(nullptr);
    // Null when an assertion in SetUp failed early, since TearDown runs even then.
    if (file_) PHYSFS_close(file_);
    PHYSFS_deinit();
    fclose(err_);
    // Freed only after fclose, which may still write to the buffer and move it.
    free(err_buf_);
    ycore_flags_reset();
  }
  std::string err() {
    fflush(err_);
    return std::string(err_buf_, err_len_);
  }
  // Bytes of log.txt as they are on disk right now (the file is unbuffered).
  std::string file_text() { return ytest::read_file(dir_.file("log.txt")); }

  ytest::TempDir dir_;
  FILE* err_ = nullptr;
  char* err_buf_ = nullptr;
  size_t err_len_ = 0;
  PHYSFS_File* file_ = nullptr;
};

TEST_F(HostSinks, LineFormatWithNullFieldsAndUnknownLevels) {
  ylog_init(main_log_file_sink);
  ylog_add_sink(main_log_stderr_sink);
  // Null fields print as empty text between the colons. The level 3 record is stopped by the mask,
  // so two lines come out of three calls.
  ylog_printf(nullptr, 12, "f", 1, "m");  // two bits, one shared with 988
  ylog_printf(nullptr, 3, "f", 1, "m");   // no bit shared with 988
  ylog_text("c", YLOG_ERROR, nullptr, nullptr);
  EXPECT_EQ(file_text(), "UNKNOWN::f:1:m\nERROR:c::\n");
  EXPECT_EQ(err(), "UNKNOWN::f:1:m\nERROR:c::\n");
}

TEST_F(HostSinks, QuietSilencesOnlyStandardError) {
  ylog_init(main_log_file_sink);
  ylog_add_sink(main_log_stderr_sink);
  ycore_flags_parse("q");
  ylog_printf("app", YLOG_ERROR, "main", 7, "hello");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(file_text(), "ERROR:app:main:7:hello\n");
}

TEST_F(HostSinks, FileSinkStopsWhenTheHandleIsCleared) {
  ylog_init(main_log_file_sink);
  ylog_printf("app", YLOG_ALWAYS, "main", 1, "one");
  ylog_printf("app", YLOG_ALWAYS, "main", 2, "two");
  // The sink stays registered; without a handle it writes nothing.
  main_log_set_file(nullptr);
  ylog_printf("app", YLOG_ALWAYS, "main", 3, "three");
  EXPECT_EQ(file_text(), "ALWAYS:app:main:1:one\nALWAYS:app:main:2:two\n");
}

struct Recursion {
  int calls = 0;
  int32_t seen_class = 0;
};

void logging_listener(const char* name4, void* payload, void* user) {
  // Event names are compared by their four characters, without relying on a terminator.
  if (std::string(name4, 4) != "ylog") return;
  auto* r = static_cast<Recursion*>(user);
  ++r->calls;
  YPayloadOut out{};
  auto* cls = static_cast<int32_t*>(
      payload_find_field(static_cast<YPayload*>(payload), "message_class", &out));
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(out.type, YPT_INT);
  r->seen_class = *cls;
  // Logging from inside a broadcast is the point of this listener: the record goes through every
  // sink again, the broadcast one included.
  ylog_printf("test", YLOG_WARNING, "f", 2, "inner");
}

TEST_F(HostSinks, BroadcastListenerThatLogsIsNotBroadcastAgain) {
  YTrigger* app = trigger_create();
  main_log_set_trigger(app);
  YListener l;
  listener_init(&l);
  Recursion rec;
  listener_set_callback(&l, logging_listener);
  listener_set_userdata(&l, &rec);
  trigger_add_listener(app, "ylog", &l);
  ylog_init(main_log_file_sink);
  ylog_add_sink(main_log_stderr_sink);
  // Added last, so "outer" is already in the file when the listener logs "inner".
  ylog_add_sink(main_log_broadcast_sink);
  ycore_flags_parse("q");  // the recursion notice ignores quiet
  ylog_printf("test", YLOG_ERROR, "f", 1, "outer");
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(rec.seen_class, YLOG_ERROR);
  EXPECT_EQ(file_text(), "ERROR:test:f:1:outer\nWARNING:test:f:2:inner\n");
  EXPECT_EQ(err(), "Recursive broadcast dropped------------: inner\n");

  ycore_flags_parse("!q");
  // The memory stream keeps its earlier text, so only the part added from here on is compared.
  size_t before = err().size();
  ylog_printf("test", YLOG_ERROR, "f", 3, "again");
  EXPECT_EQ(rec.calls, 2);  // the flag was cleared after the first broadcast
  EXPECT_EQ(err().substr(before),
            "ERROR:test:f:3:again\nWARNING:test:f:2:inner\n"
            "Recursive broadcast dropped------------: inner\n");
  // The local listener is destroyed before its trigger. The host keeps the trigger pointer until
  // TearDown, so nothing may be logged in between.
  listener_destroy(&l);
  trigger_destroy(app);
}

void throwing_listener(const char* name4, void*, void* user) {
  if (std::string(name4, 4) != "ylog") return;
  ++*static_cast<int*>(user);
  throw std::runtime_error("script error");
}

TEST_F(HostSinks, BroadcastRecoversFromAListenerThatThrows) {
  YTrigger* app = trigger_create();
  main_log_set_trigger(app);
  YListener l;
  listener_init(&l);
  int calls = 0;
  listener_set_callback(&l, throwing_listener);
  listener_set_userdata(&l, &calls);
  trigger_add_listener(app, "ylog", &l);
  ylog_init(main_log_broadcast_sink);
  EXPECT_THROW(ylog_printf("test", YLOG_ERROR, "f", 1, "a"), std::runtime_error);
  // The second throw shows that the mark for a running broadcast is cleared when an exception
  // leaves it. Otherwise "b" would be dropped, calls would stay at 1 and the recursion notice
  // would appear in err().
  EXPECT_THROW(ylog_printf("test", YLOG_ERROR, "f", 1, "b"), std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(err(), "");
  listener_destroy(&l);
  trigger_destroy(app);
}

}  // namespace
