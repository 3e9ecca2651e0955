/*
 * Tests the bounded log store and the pipe reader that fills it. LogBuffer keeps the newest lines
 * within a line count and a byte budget, and last(n) returns up to n of them, oldest first.
 * error_tail picks a short tail of error lines with repeats kept once. The reader splits raw bytes
 * into tagged lines, drops invalid UTF-8, and cuts overlong lines at kMaxLineBytes with a marker
 * counting the dropped bytes. The tests exercise it through pipes, chunked feeds and real flooding
 * children.
 */
#include "backend/log_buffer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "backend/output_reader.hpp"
#include "backend/supervisor.hpp"
#include "backend_test_support.hpp"

namespace glimmora::backend {
namespace {

// Builds "line from" through "line to", both ends included.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

TEST(LogBuffer, BoundTable) {
  struct Case {
    int pushed;
    std::size_t asked;
    int expect_first;  // number of the first line returned (0: none)
    int expect_last;
    std::size_t expect_size;
  };
  const Case cases[] = {
      {0, 200, 0, 0, 0},
      {5, 200, 1, 5, 5},
      {200, 200, 1, 200, 200},
      {2000, 2000, 1, 2000, 2000},
      {2001, 2000, 2, 2001, 2000},
      {2500, 200, 2301, 2500, 2000},
      {2500, 5000, 501, 2500, 2000},
      {4321, 1, 4321, 4321, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pushed) + " pushed, " + std::to_string(c.asked) + " asked");
    LogBuffer buffer;
    for (int i = 1; i <= c.pushed; ++i) buffer.push("line " + std::to_string(i));
    EXPECT_EQ(buffer.size(), c.expect_size);
    EXPECT_EQ(buffer.capacity(), LogBuffer::kCapacity);
    auto got = buffer.last(c.asked);
    if (c.expect_first == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, numbered(c.expect_first, c.expect_last));
    }
  }
}

TEST(LogBuffer, ErrorTailTable) {
  auto repeat = [](const std::string& line, int n) { return std::vector<std::string>(n, line); };
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Forty lines numbered 1 to 40 whose text repeats every 25: trace 1 to 24, then 0 to 15.
  std::vector<std::string> forty_stderr;
  for (int i = 1; i <= 40; ++i) forty_stderr.push_back("[backend!] trace " + std::to_string(i % 25));

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> expect;
  };
  // Any "[backend!]" line counts. Other lines count when they contain "error" in any letter case,
  // as in "ERROR" and "Errors". "[cloud!]" lines count only with that word, as in "TypeError". A
  // repeated text keeps its first position.
  const std::vector<Case> cases = {
      {"nothing logged", {}, {}},
      {"standard output without errors", {"[backend] listening", "[cloud] ok"}, {}},
      {"every backend stderr line counts",
       {"[backend] a", "[backend!] warn: slow", "[backend] b"},
       {"[backend!] warn: slow"}},
      {"error in any case on stdout counts",
       {"[backend] ERROR: db locked", "[backend] Errors: 0", "[backend] fine"},
       {"[backend] ERROR: db locked", "[backend] Errors: 0"}},
      {"companion stderr counts only with the word",
       {"[cloud!] deprecated", "[cloud!] TypeError: x"},
       {"[cloud!] TypeError: x"}},
      // 40 stderr lines: the last 30 (numbers 11..40, that is 11..24 then
      // 0..15 mod 25), each text kept once in first-seen order: 11..24, 0..10.
      {"last thirty, repeats kept once", forty_stderr,
       [] {
         std::vector<std::string> want;
         for (int i = 11; i <= 24; ++i) want.push_back("[backend!] trace " + std::to_string(i));
         for (int i = 0; i <= 10; ++i) want.push_back("[backend!] trace " + std::to_string(i));
         return want;
       }()},
      {"repeated error kept once",
       join({repeat("[backend!] boom", 3), {"[backend] error again"}, repeat("[backend!] boom", 2)}),
       {"[backend!] boom", "[backend] error again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_tail(c.lines), c.expect);
  }
}

// The reader turns raw pipe bytes into tagged lines.
std::vector<std::string> read_through_pipe(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Writes on another thread so a large input cannot fill the pipe and block before read_lines
  // drains it. Closing the write end gives the reader its end of file.
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fds[1], bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  auto logs = std::make_shared<LogBuffer>();
  // read_lines returns after end of file, so the writer can then be joined.
  read_lines(UniqueFd(fds[0]), "[t]", logs);
  writer.join();
  return logs->last(LogBuffer::kCapacity);
}

TEST(OutputReader, LineTable) {
  // The split_char comment's 16383 implies a cap of 16384, so over_cap loses 20000 - 16384 = 3616
  // bytes, the number in its marker.
  const std::string at_cap(kMaxLineBytes, 'x');  // spans several 8192-byte reads
  const std::string over_cap(20000, 'x');
  // 16383 ASCII bytes then a 3-byte character that crosses the cap: the
  // whole character goes, never half of it.
  const std::string split_char = std::string(kMaxLineBytes - 1, 'a') + "\xe4\xb8\xad" + "tail";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expect;
  };
  // A carriage return is stripped only when a line feed follows it, so a final lone one stays in
  // the text.
  const std::vector<Case> cases = {
      {"plain lines", "a\nb\n", {"[t] a", "[t] b"}},
      {"carriage return before the line feed goes", "a\r\nb\r\n", {"[t] a", "[t] b"}},
      {"last line without line feed counts", "a\nlast", {"[t] a", "[t] last"}},
      {"a lone carriage return at the very end stays", "end\r", {"[t] end\r"}},
      {"empty lines are lines", "\n\n", {"[t] ", "[t] "}},
      {"invalid UTF-8 line dropped, reading goes on",
       "ok\n\xff\xfe bad\n\xe4\xb8\xad\xe6\x96\x87\n",
       {"[t] ok", "[t] \xe4\xb8\xad\xe6\x96\x87"}},
      {"line at the cap intact", at_cap + "\r\nz\n", {"[t] " + at_cap, "[t] z"}},
      {"longer line cut at the cap, the rest counted",
       over_cap + "\r\nz\n",
       {"[t] " + at_cap + " … (3616 more bytes dropped)", "[t] z"}},
      {"a last line without line feed is cut too", over_cap, {"[t] " + at_cap + " … (3616 more bytes dropped)"}},
      {"cut on a character boundary",
       split_char + "\n",
       {"[t] " + std::string(kMaxLineBytes - 1, 'a') + " … (7 more bytes dropped)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_through_pipe(c.bytes), c.expect);
  }
}

// Lines arrive in pieces of any size; each byte is looked at once, so the
// split does not depend on where the reads end.
TEST(OutputReader, SplitterIsIndependentOfChunking) {
  const std::string text = "alpha\nbeta\r\n" + std::string(40000, 'z') + "\ngamma";
  std::vector<std::string> whole;
  {
    LineSplitter s([&](std::string_view l) { whole.emplace_back(l); });
    s.feed(text);
    s.finish();
  }
  // Chunks of 1, 7, 8192 and 16385 bytes end reads at different points around the cap and around
  // "\r\n". Every split must match the single feed.
  for (std::size_t chunk : {1u, 7u, 8192u, 16385u}) {
    std::vector<std::string> got;
    LineSplitter s([&](std::string_view l) { got.emplace_back(l); });
    for (std::size_t at = 0; at < text.size(); at += chunk) s.feed(std::string_view(text).substr(at, chunk));
    s.finish();
    EXPECT_EQ(got, whole) << chunk;
  }
  ASSERT_EQ(whole.size(), 4u);
  // The 40000-byte line keeps 16384 bytes and reports 40000 - 16384 = 23616 dropped.
  EXPECT_EQ(whole[2], std::string(kMaxLineBytes, 'z') + " … (23616 more bytes dropped)");
}

TEST(LogBuffer, ByteBudgetTable) {
  struct Case {
    const char* name;
    std::size_t budget;
    std::size_t line_bytes;
    int pushed;
    std::size_t expect_size;
  };
  // With 1 MiB and 16 KiB lines, the byte budget allows 1048576 / 16384 = 64 lines. A single line
  // larger than its budget is kept alone rather than dropped.
  const Case cases[] = {
      {"small lines: the line bound rules", 1 << 20, 100, 2500, 2000},
      {"big lines: the byte bound rules", 1 << 20, 16 * 1024, 500, (1 << 20) / (16 * 1024)},
      {"one line bigger than the budget stays alone", 1000, 5000, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuffer buffer(LogBuffer::kCapacity, c.budget);
    // Each line begins with the digit of its index mod 10, which identifies the newest line.
    for (int i = 0; i < c.pushed; ++i) buffer.push(std::to_string(i % 10) + std::string(c.line_bytes - 1, 'x'));
    EXPECT_EQ(buffer.size(), c.expect_size);
    // Bytes stay within the budget, or near a single line's size when that one line exceeds it.
    EXPECT_LE(buffer.bytes(), std::max(c.budget, c.line_bytes + 16));
    auto newest = buffer.last(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0][0], static_cast<char>('0' + (c.pushed - 1) % 10));  // the newest is kept
  }
}

// Real children flooding the pipe: 2 MB lines, and megabytes without any line
// feed. Every line is cut to the cap, the buffer stays within its budget and
// the reader keeps up to the end of the stream.
TEST(OutputReader, FloodingChildStaysBounded) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t expect_lines;
    std::string expect_marker;
  };
  // Each marker counts the bytes past the cap: 2000000 - 16384 = 1983616 and 20000000 - 16384 =
  // 19983616. The second stream has no line feed, so it ends as one cut line at end of file.
  const Case cases[] = {
      {"2 MB lines", "for i in $(seq 40); do head -c 2000000 /dev/zero | tr '\\0' y; echo; done", 40,
       " … (1983616 more bytes dropped)"},
      {"20 MB without a line feed", "head -c 20000000 /dev/zero | tr '\\0' n", 1, " … (19983616 more bytes dropped)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proc::SpawnOptions opts;
    opts.args = {"-c", c.script};
    opts.out = proc::Stdio::Pipe;
    opts.err = proc::Stdio::Pipe;
    auto child = proc::spawn("/bin/sh", opts);
    ASSERT_TRUE(child.has_value());
    auto logs = std::make_shared<LogBuffer>();
    attach_readers(*child, "backend", logs);
    ASSERT_TRUE(child->wait().has_value());
    // Lines may still be arriving after the child exits, so the count is polled instead of checked
    // at once.
    ASSERT_TRUE(testing::wait_until([&] { return logs->size() == c.expect_lines; }));
    for (const auto& line : logs->last(LogBuffer::kCapacity)) {
      // Each line is exactly the tag, the capped text and the marker.
      EXPECT_EQ(line.size(), std::string("[backend] ").size() + kMaxLineBytes + c.expect_marker.size());
      EXPECT_TRUE(line.ends_with(c.expect_marker)) << line.substr(line.size() - 60);
    }
    EXPECT_LE(logs->bytes(), LogBuffer::kByteBudget);
  }
}

// A descriptor whose reads fail (a directory) ends the reader instead of
// spinning on it.
TEST(OutputReader, ReadErrorEndsTheReader) {
  // Reading a directory descriptor fails, so read_lines must return having logged nothing.
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto logs = std::make_shared<LogBuffer>();
  read_lines(UniqueFd(fd), "[t]", logs);
  EXPECT_EQ(logs->size(), 0u);
}

// A real child printing 2500 lines: the buffer keeps exactly the last 2000,
// and a fetch of 200 gets the newest of them.
TEST(OutputReader, ChildFloodKeepsTheLastTwoThousand) {
  proc::SpawnOptions opts;
  opts.args = {"-c", "seq 1 2500"};
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Pipe;
  auto child = proc::spawn("/bin/sh", opts);
  ASSERT_TRUE(child.has_value());
  auto logs = std::make_shared<LogBuffer>();
  attach_readers(*child, "backend", logs);
  ASSERT_TRUE(child->wait().has_value());
  // Waits until the final line "2500" arrives, so the counts below are taken after the whole
  // stream.
  ASSERT_TRUE(testing::wait_until([&] {
    auto newest = logs->last(1);
    return !newest.empty() && newest.front() == "[backend] 2500";
  }));
  EXPECT_EQ(logs->size(), 2000u);
  // With 2000 of 2500 lines kept, the oldest kept is 501, and the last 200 start at 2301.
  EXPECT_EQ(logs->last(LogBuffer::kCapacity).front(), "[backend] 501");
  auto recent = logs->last(200);
  ASSERT_EQ(recent.size(), 200u);
  EXPECT_EQ(recent.front(), "[backend] 2301");
}

}  // namespace
}  // namespace glimmora::backend
