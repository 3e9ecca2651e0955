// The media commands through the dispatcher, with the engines set up the way
// the shell does it (a temporary cache directory and a recording ffmpeg).
#include "media/media_commands.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <optional>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "core/state_registry.hpp"
#include "media/media_url.hpp"
#include "media/thumb_engine.hpp"
#include "media/waveform_engine.hpp"
#include "media_support.hpp"

namespace glimmora::media {
namespace {

using namespace testing;
using bridge::Reply;

// Registers the media commands on a dispatcher whose replies go to the main queue, so no reply is
// seen until the test drains that queue on its own thread.
struct Harness {
  // The main queue outlives the registry: destroying the engines joins their
  // workers, which may still be posting a reply.
  MainQueue main;
  StateRegistry registry;
  TaskPool pool{4};
  bridge::Dispatcher d{pool, main.poster()};
  ShellContext ctx{registry, pool, nullptr};
  Harness() { register_media_commands(d, ctx); }
  // The engines are dropped in the destructor body, before any member is destroyed, so their
  // workers finish while the pool, the dispatcher and the main queue they post through still
  // exist.
  ~Harness() { registry.clear(); }

  // Starts a call; `got` is filled when the main queue is drained.
  void start(const std::string& name, const Json& args, std::optional<Reply>& got) {
    // Through text, as a page's arguments arrive (numbers decoded as the
    // JSON reader types them).
    d.dispatch(name, Json::parse(args.dump()), [&got](Reply r) { got = std::move(r); });
  }
  // drain_until runs the posted replies on this thread and returns once the reply callback has
  // filled got.
  Reply call(const std::string& name, Json args) {
    std::optional<Reply> got;
    start(name, args, got);
    main.drain_until([&] { return got.has_value(); });
    return *got;
  }
};

// Set-up without an application cache directory: no engines, every command says so.
TEST(Uninitialised, EveryCommandSaysSo) {
  Harness h;
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  sink->set_pattern("%n|%l|%v");
  log::add_sink(sink);
  // With no cache directory, no engine is stored and a warning is logged; the sink's %n|%l|%v
  // pattern lets the check below match logger name, level and text together.
  init_media_engines(h.registry, std::nullopt, "/nowhere/ffmpeg");
  log::remove_sink(sink);
  EXPECT_NE(captured.str().find("glimmora_viriv_mac_lib|warning|[thumb/waveform] app_cache_dir unavailable: "),
            std::string::npos)
      << captured.str();
  ASSERT_EQ(h.registry.get<ThumbEngine>(), nullptr);
  ASSERT_EQ(h.registry.get<WaveformEngine>(), nullptr);

  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // Every command answers with its engine's not-initialised error, even an empty batch; only a
  // failure to decode the arguments is reported ahead of it.
  const Case cases[] = {
      {"thumb_extract_one", R"({"src":"/a.mp4","tsMs":1})", "thumb engine not initialised"},
      {"thumb_extract_batch", R"({"reqs":[]})", "thumb engine not initialised"},
      {"thumb_extract_batch", R"({"reqs":[{"src":"/a.mp4","ts_ms":1}]})", "thumb engine not initialised"},
      {"thumb_purge", "{}", "thumb engine not initialised"},
      {"waveform_extract", R"({"src":"/a.wav"})", "waveform engine not initialised"},
      {"waveform_extract", R"({"src":"/a.wav","buckets":3})", "waveform engine not initialised"},
      {"waveform_purge", "{}", "waveform engine not initialised"},
      // Argument errors still come first.
      {"thumb_extract_batch", R"({"reqs":[{"src":"/a.mp4"}]})",
       "invalid args `reqs` for command `thumb_extract_batch`: missing field `ts_ms`"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.name, Json::parse(c.args));
    ASSERT_FALSE(r) << c.name << " " << c.args;
    EXPECT_EQ(r.error(), c.error) << c.name << " " << c.args;
  }
  // Without a thumb engine no media path resolves, even one shaped like a cache file.
  EXPECT_FALSE(resolve_media_request(h.registry, "/tmp/x/thumbs/0123456789abcdef0123456789abcdef.webp"));
}

// Each test gets engines of its own, set up the way the shell does it, over a
// fresh cache directory.
struct Commands : ::testing::Test {
  TempDir tmp;
  // The engines' cache root lies under this test's temporary directory; initialisation creates the
  // thumbs and waveforms subdirectories inside it.
  fs::path cache_dir = tmp.path / "xdg-cache" / "com.brevaro.pelagodrama";
  std::unique_ptr<FfmpegRecorder> recorder;
  std::string init_log;
  // h is declared last, so it is destroyed first, and its engines are dropped before recorder and
  // tmp are destroyed.
  Harness h;

  void SetUp() override {
    media();  // generate the clips before anything is recorded
    recorder = std::make_unique<FfmpegRecorder>(tmp.path / "bin");
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_pattern("%n|%l|%v");
    log::add_sink(sink);
    // Logging is captured only around the two initialisations, so init_log holds just the engines'
    // set-up messages.
    init_media_engines(h.registry, cache_dir, recorder->program);
    init_media_engines(h.registry, tmp.path / "second", "/second/ffmpeg");  // ignored: the first engines stay
    log::remove_sink(sink);
    init_log = captured.str();
  }
  FfmpegRecorder& ff() { return *recorder; }
  fs::path thumbs() { return cache_dir / "thumbs"; }
  fs::path waveforms() { return cache_dir / "waveforms"; }
  std::shared_ptr<ThumbEngine> thumb_engine() { return h.registry.get<ThumbEngine>(); }
  std::shared_ptr<WaveformEngine> waveform_engine() { return h.registry.get<WaveformEngine>(); }
};

TEST_F(Commands, SetUpCreatesTheDirectoriesAndLogs) {
  EXPECT_TRUE(fs::is_directory(thumbs()));
  EXPECT_TRUE(fs::is_directory(waveforms()));
  const std::string& log = init_log;
  EXPECT_NE(log.find("glimmora_viriv_mac_lib|info|[thumb] engine initialised\n"), std::string::npos) << log;
  EXPECT_NE(log.find("glimmora_viriv_mac_lib|info|[waveform] engine initialised\n"), std::string::npos) << log;
  // The thumb engine is initialised, and logged, before the waveform engine.
  EXPECT_LT(log.find("[thumb] engine initialised"), log.find("[waveform] engine initialised"));
  ASSERT_NE(thumb_engine(), nullptr);
  // Each engine keeps its own subdirectory of the first call's cache_dir and the recorder's
  // program, not the second call's arguments.
  EXPECT_EQ(thumb_engine()->cache_dir(), thumbs());
  EXPECT_EQ(thumb_engine()->ffmpeg(), ff().program);
  EXPECT_EQ(waveform_engine()->cache_dir(), waveforms());
  EXPECT_EQ(waveform_engine()->ffmpeg(), ff().program);
}

TEST_F(Commands, ThumbExtractOneRepliesAFileAddress) {
  const std::string clip = media().clip.string();
  // The expected file name is the MD5 of src, tsMs and width joined by bars, with 240 as the width
  // when maxW is absent or null.
  const std::string address = "file://" + (thumbs() / (md5sum_tool(clip + "|1500|240") + ".webp")).string();
  const auto runs = ff().runs();
  // The first call runs ffmpeg. The calls with maxW null and with maxW 240 ask for the same file
  // and are answered without a new run, so runs grows by one in all.
  auto r = h.call("thumb_extract_one", {{"src", clip}, {"tsMs", 1500}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, address);
  auto with_null = h.call("thumb_extract_one", {{"src", clip}, {"tsMs", 1500}, {"maxW", nullptr}});
  EXPECT_EQ(with_null.value(), address);
  auto explicit_w = h.call("thumb_extract_one", {{"src", clip}, {"tsMs", 1500}, {"maxW", 240}});
  EXPECT_EQ(explicit_w.value(), address);
  EXPECT_EQ(ff().runs(), runs + 1);

  // The address is served through the shell's own scheme, and only the file.
  const std::string media_url = file_url_to_media_url(*r->get_ptr<const std::string*>());
  const std::string prefix = "glimmora-media://localhost";
  ASSERT_TRUE(media_url.starts_with(prefix));
  auto served = resolve_media_request(h.registry, media_url.substr(prefix.size()));
  ASSERT_TRUE(served);
  EXPECT_EQ(*served, fs::canonical(address.substr(7)));

  struct Case {
    Json args;
    std::string error;
  };
  // The snake_case ts_ms key is not accepted here, and a negative maxW fails unsigned decoding. A
  // missing source gets its own error, while a directory reaches ffmpeg, which exits without
  // writing the expected file.
  const Case cases[] = {
      {{{"src", clip}, {"ts_ms", 1500}},
       "invalid args `tsMs` for command `thumb_extract_one`: command thumb_extract_one missing required key tsMs"},
      {{{"tsMs", 1}}, "invalid args `src` for command `thumb_extract_one`: command thumb_extract_one missing required key src"},
      {{{"src", clip}, {"tsMs", 1}, {"maxW", -5}},
       "invalid args `maxW` for command `thumb_extract_one`: invalid value: integer `-5`, expected u32"},
      {{{"src", "/no/such.mp4"}, {"tsMs", 1}}, "source not found: /no/such.mp4"},
      {{{"src", media().a_directory.string()}, {"tsMs", 7}},
       "ffmpeg exited Some(1) without producing " +
           (thumbs() / thumb_file_name(media().a_directory.string(), 7, 240)).string()},
  };
  for (const auto& c : cases) {
    auto e = h.call("thumb_extract_one", c.args);
    ASSERT_FALSE(e) << c.args.dump();
    EXPECT_EQ(e.error(), c.error);
  }
}

TEST_F(Commands, BatchRepliesInRequestOrderWithPerItemErrors) {
  const std::string clip = media().clip.string();
  const std::string missing = (tmp.path / "missing clip.mp4").string();
  const auto runs = ff().runs();
  // The three requests cover an explicit width, a missing source, and a null width given in
  // shuffled key order with an unknown key; the last falls back to width 240.
  auto r = h.call("thumb_extract_batch",
                  {{"reqs", Json::array({{{"src", clip}, {"ts_ms", 300}, {"max_w", 120}},
                                         {{"src", missing}, {"ts_ms", 400}},
                                         {{"ts_ms", 500}, {"src", clip}, {"max_w", nullptr}, {"extra", true}}})}});
  ASSERT_TRUE(r) << r.error();
  const std::string url0 = "file://" + (thumbs() / thumb_file_name(clip, 300, 120)).string();
  const std::string url2 = "file://" + (thumbs() / thumb_file_name(clip, 500, 240)).string();
  // OrderedJson keeps the keys in the order src, ts_ms, url, error, so comparing dumps also checks
  // the key order within each item and the order of the items.
  OrderedJson expected = OrderedJson::array();
  expected.push_back({{"src", clip}, {"ts_ms", 300}, {"url", url0}, {"error", nullptr}});
  expected.push_back({{"src", missing}, {"ts_ms", 400}, {"url", nullptr}, {"error", "source not found: " + missing}});
  expected.push_back({{"src", clip}, {"ts_ms", 500}, {"url", url2}, {"error", nullptr}});
  EXPECT_EQ(r->dump(), expected.dump());
  // Only the two items whose source exists run ffmpeg.
  EXPECT_EQ(ff().runs(), runs + 2);

  // The same batch again is answered without any process.
  auto again = h.call("thumb_extract_batch",
                      {{"reqs", Json::array({{{"src", clip}, {"ts_ms", 300}, {"max_w", 120}},
                                             {{"src", clip}, {"ts_ms", 500}}})}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0]["url"], url0);
  EXPECT_EQ((*again)[1]["url"], url2);
  // Both files are already cached, including the one requested with the width left out, so no run
  // is added.
  EXPECT_EQ(ff().runs(), runs + 2);

  auto empty = h.call("thumb_extract_batch", {{"reqs", Json::array()}});
  EXPECT_EQ(empty.value().dump(), "[]");
}

TEST_F(Commands, BatchOfTwentyKeepsOrderAndTheGate) {
  const std::string clip = media().clip.string();
  Json reqs = Json::array();
  // Twenty timestamps 50 ms apart at width 32, each naming a distinct file.
  for (int i = 0; i < 20; ++i) reqs.push_back({{"src", clip}, {"ts_ms", 1000 + 50 * i}, {"max_w", 32}});
  const auto runs = ff().runs();
  auto r = h.call("thumb_extract_batch", {{"reqs", reqs}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 20u);
  for (int i = 0; i < 20; ++i) {
    // Item i must carry request i's timestamp and file, so the reply follows the request list.
    EXPECT_EQ((*r)[i]["ts_ms"], 1000 + 50 * i);
    EXPECT_EQ((*r)[i]["url"], "file://" + (thumbs() / thumb_file_name(clip, 1000 + 50 * i, 32)).string());
  }
  // Each distinct file runs ffmpeg once, and the recorder never saw more runs at the same time
  // than the engine's permits.
  EXPECT_EQ(ff().runs(), runs + 20);
  EXPECT_LE(ff().max_concurrent(), thumb_engine()->permits());
}

TEST_F(Commands, IdenticalRequestsInABatchShareOneRunAndEachGetsItsResult) {
  const std::string clip = media().clip.string();
  Json reqs = Json::array();
  for (int i = 0; i < 50; ++i) reqs.push_back({{"src", clip}, {"ts_ms", 700}, {"max_w", 80}});
  auto r = h.call("thumb_extract_batch", {{"reqs", reqs}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 50u);
  const std::string url = "file://" + (thumbs() / thumb_file_name(clip, 700, 80)).string();
  for (const auto& item : *r) EXPECT_EQ(item["url"], url);
  // Fifty requests for one file run ffmpeg a single time, counted from zero because this fixture's
  // recorder is new, and every item still carries the address.
  EXPECT_EQ(ff().runs(), 1u);
}

TEST_F(Commands, BatchDecodingErrorsRejectTheWholeCall) {
  const auto runs = ff().runs();
  const std::string clip = media().clip.string();
  const std::string head = "invalid args `reqs` for command `thumb_extract_batch`: ";
  struct Case {
    Json args;
    std::string error;
  };
  // One bad item, even after a good one, rejects the whole batch with a single decoding error.
  // ts_ms takes only unsigned 64-bit integers and max_w only values that fit 32 bits, so
  // 4294967296 fails.
  const Case cases[] = {
      {Json::object(), head + "command thumb_extract_batch missing required key reqs"},
      {{{"reqs", {{"src", clip}}}}, head + "invalid type: map, expected a sequence"},
      {{{"reqs", Json::array({{{"src", clip}, {"ts_ms", 1}}, {{"src", clip}}})}}, head + "missing field `ts_ms`"},
      {{{"reqs", Json::array({{{"ts_ms", 1}}})}}, head + "missing field `src`"},
      {{{"reqs", Json::array({Json::object()})}}, head + "missing field `src`"},
      {{{"reqs", Json::array({{{"src", 5}, {"ts_ms", 1}}})}}, head + "invalid type: integer `5`, expected a string"},
      {{{"reqs", Json::array({{{"src", clip}, {"ts_ms", "1"}}})}},
       head + "invalid type: string \"1\", expected u64"},
      {{{"reqs", Json::array({{{"src", clip}, {"ts_ms", 1.5}}})}},
       head + "invalid type: floating point `1.5`, expected u64"},
      {{{"reqs", Json::array({{{"src", clip}, {"ts_ms", 1}, {"max_w", -1}}})}},
       head + "invalid value: integer `-1`, expected u32"},
      {{{"reqs", Json::array({{{"src", clip}, {"ts_ms", 1}, {"max_w", 4294967296ull}}})}},
       head + "invalid value: integer `4294967296`, expected u32"},
      {{{"reqs", Json::array({"clip.mp4"})}}, head + "invalid type: string \"clip.mp4\", expected struct ThumbReq"},
  };
  for (const auto& c : cases) {
    auto r = h.call("thumb_extract_batch", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.args.dump();
  }
  EXPECT_EQ(ff().runs(), runs);  // nothing was extracted
}

TEST_F(Commands, ThumbPurgeThenTheSameAddressAgain) {
  const std::string clip = media().odd_names.front().string();
  auto first = h.call("thumb_extract_one", {{"src", clip}, {"tsMs", 900}, {"maxW", 100}});
  ASSERT_TRUE(first) << first.error();
  const auto runs = ff().runs();
  // Purge replies null and removes the thumbs directory itself; the next call recreates the same
  // address with one more ffmpeg run.
  EXPECT_EQ(h.call("thumb_purge", Json::object()).value().dump(), "null");
  EXPECT_FALSE(fs::exists(thumbs()));
  auto second = h.call("thumb_extract_one", {{"src", clip}, {"tsMs", 900}, {"maxW", 100}});
  EXPECT_EQ(second.value(), *first);
  EXPECT_EQ(ff().runs(), runs + 1);
}

TEST_F(Commands, WaveformExtractBucketsAndReplyShape) {
  const std::string ramp = media().ramp.string();
  auto r = h.call("waveform_extract", {{"src", ramp}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["src"], ramp);
  EXPECT_EQ((*r)["buckets"], 240);
  ASSERT_EQ((*r)["samples"].size(), 240u);
  std::vector<std::string> keys;
  // The reply's keys must come in the order src, buckets, samples.
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"src", "buckets", "samples"}));
  // On the wire each value is the float's short form, never a widened double.
  const auto values = waveform_engine()->extract(ramp, 240).value();
  const std::string text = r->dump();
  // The marker "samples":[ is 11 characters long, so open lands on the first number.
  const auto open = text.find("\"samples\":[") + 11;
  std::istringstream nums(text.substr(open, text.find(']', open) - open));
  std::size_t i = 0;
  for (std::string num; std::getline(nums, num, ',');) {
    ASSERT_LT(i, values.size());
    EXPECT_EQ(std::strtof(num.c_str(), nullptr), values[i]) << num;
    EXPECT_LE(num.size(), 12u) << num;  // at most 9 significant digits plus "0." or an exponent
    ++i;
  }
  EXPECT_EQ(i, 240u);

  auto with_null = h.call("waveform_extract", {{"src", ramp}, {"buckets", nullptr}});
  // A null buckets value means the default of 240 and gives the identical reply text.
  EXPECT_EQ(with_null.value().dump(), r->dump());

  const auto runs = ff().runs();
  struct Case {
    Json buckets;
    std::optional<std::string> error;
  };
  // Only 4 through 4096 are accepted. 0, 3 and 4097 decode as u32 but fail the range check, while
  // -1, 2.5 and 4294967296 fail decoding itself.
  const Case cases[] = {
      {4, std::nullopt},
      {4096, std::nullopt},
      {3, "buckets out of range (4..=4096): 3"},
      {4097, "buckets out of range (4..=4096): 4097"},
      {0, "buckets out of range (4..=4096): 0"},
      {-1, "invalid args `buckets` for command `waveform_extract`: invalid value: integer `-1`, expected u32"},
      {2.5, "invalid args `buckets` for command `waveform_extract`: invalid type: floating point `2.5`, expected u32"},
      {4294967296ull,
       "invalid args `buckets` for command `waveform_extract`: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    auto w = h.call("waveform_extract", {{"src", ramp}, {"buckets", c.buckets}});
    if (!c.error) {
      ASSERT_TRUE(w) << w.error();
      EXPECT_EQ((*w)["buckets"], c.buckets);
      EXPECT_EQ((*w)["samples"].size(), c.buckets.get<std::size_t>());
    } else {
      ASSERT_FALSE(w) << c.buckets;
      EXPECT_EQ(w.error(), *c.error);
    }
  }
  EXPECT_EQ(ff().runs(), runs + 2);  // 4 and 4096; range errors touch nothing

  auto missing = h.call("waveform_extract", {{"src", "/no/such.wav"}});
  EXPECT_EQ(missing.error(), "source not found: /no/such.wav");
  auto no_src = h.call("waveform_extract", {{"buckets", 8}});
  EXPECT_EQ(no_src.error(),
            "invalid args `src` for command `waveform_extract`: command waveform_extract missing required key src");
}

TEST_F(Commands, WaveformRepeatsAndPurge) {
  const std::string src = media().three.string();
  auto first = h.call("waveform_extract", {{"src", src}, {"buckets", 4}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["samples"].dump(), "[0.049999997,1,0.25,0]");  // 1000/20000 in float arithmetic
  const auto runs = ff().runs();
  // The repeat runs no ffmpeg and matches the first reply text exactly.
  EXPECT_EQ(h.call("waveform_extract", {{"src", src}, {"buckets", 4}}).value().dump(), first->dump());
  EXPECT_EQ(ff().runs(), runs);
  // After purge the waveforms directory is gone, and the same request runs ffmpeg once more and
  // gives an identical result.
  EXPECT_EQ(h.call("waveform_purge", Json::object()).value().dump(), "null");
  EXPECT_FALSE(fs::exists(waveforms()));
  EXPECT_EQ(h.call("waveform_extract", {{"src", src}, {"buckets", 4}}).value().dump(), first->dump());
  EXPECT_EQ(ff().runs(), runs + 1);
}

// The shutdown step: every running ffmpeg (and what it started) is gone, the
// requests it served and any later ones answer with an error.
TEST(Shutdown, StoppingTheEnginesLeavesNoFfmpegBehind) {
  TempDir tmp;
  const std::string clip = media().clip.string();
  const fs::path pids = tmp.path / "pids";
  // The script appends its own pid and its background sleep's pid to the pids file, then waits, so
  // it stays running until it is killed.
  const fs::path hanging =
      write_script(tmp.path / "ffmpeg", "echo $$ >> '" + pids.string() + "'\nsleep 1000 &\necho $! >> '" +
                                            pids.string() + "'\nwait\n");
  Harness h;
  init_media_engines(h.registry, tmp.path / "cache", hanging);
  std::optional<Reply> thumb, wave;
  // start posts both calls without draining, so both scripts are running when the engines are
  // stopped.
  h.start("thumb_extract_one", {{"src", clip}, {"tsMs", 0}}, thumb);
  h.start("waveform_extract", {{"src", clip}}, wave);
  std::vector<pid_t> started;
  // Polls the pid file every 20 ms until both scripts have recorded themselves and their children.
  while (started.size() < 4) {  // two scripts, each with its sleeping child
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::istringstream in(read_file(pids));
    started.clear();
    for (pid_t p; in >> p;) started.push_back(p);
  }
  const std::string pids_text = read_file(pids);
  // After the stop, each of the four recorded processes, the background children included, must be
  // gone; only then are the pending replies drained.
  stop_media_engines(h.registry);
  for (pid_t p : started) EXPECT_TRUE(process_gone(p)) << "pid " << p << " still running";
  h.main.drain_until([&] { return thumb.has_value() && wave.has_value(); });
  // Both calls that were in flight fail with the shutdown error instead of giving a result.
  EXPECT_EQ(thumb->error(), "ffmpeg stopped: the shell is shutting down");
  EXPECT_EQ(wave->error(), "ffmpeg stopped: the shell is shutting down");

  // Later requests never start ffmpeg.
  EXPECT_EQ(h.call("thumb_extract_one", {{"src", clip}, {"tsMs", 40}}).error(),
            "ffmpeg stopped: the shell is shutting down");
  EXPECT_EQ(h.call("waveform_extract", {{"src", clip}, {"buckets", 8}}).error(),
            "ffmpeg stopped: the shell is shutting down");
  // No pid was added to the file, so no ffmpeg started after the stop.
  EXPECT_EQ(read_file(pids), pids_text);
}

}  // namespace
}  // namespace glimmora::media
