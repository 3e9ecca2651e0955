/*
 * Registers the three bridge commands behind the page's updater and process objects, and holds the
 * JavaScript glue that builds those objects. A check answers with offer_json or null. An install
 * streams progress as host events tagged with the channel number the glue chose, and the glue
 * filters on it so each downloadAndInstall call sees only its own progress. Relaunch marks the
 * facility and asks the host to exit.
 */
#include "update/update_commands.hpp"

#include <cstdint>
#include <string>

namespace glimmora::update {

// The listener is registered before the install command is invoked, so early progress is not
// missed. It is removed whether the install succeeds or fails, and an exception thrown by onEvent
// is only logged.
const char* const kUpdaterGlue = R"JS(function (invoke, listen) {
  'use strict';
  var nextChannel = 1;
  function offer(found) {
    if (!found) return null;
    return {
      version: found.version,
      body: found.body,
      date: found.date,
      // Settles once the package is downloaded, verified and installed.
      downloadAndInstall: function (onEvent) {
        var channel = nextChannel++;
        var stop = null;
        var ready = typeof onEvent !== 'function' ? Promise.resolve() :
          listen('updater://progress', function (message) {
            var p = message.payload;
            if (!p || p.channel !== channel) return;
            try { onEvent(p.event); } catch (e) { console.error(e); }
          }).then(function (unlisten) { stop = unlisten; });
        function done() { if (stop) stop(); }
        return ready.then(function () {
          return invoke('updater_download_and_install', { version: found.version, channel: channel });
        }).then(function () { done(); }, function (e) { done(); throw e; });
      }
    };
  }
  return { check: function () { return invoke('updater_check').then(offer); } };
})JS";

const char* const kProcessGlue = R"JS(function (invoke) {
  'use strict';
  return { relaunch: function () { return invoke('process_relaunch'); } };
})JS";

void register_update_commands(bridge::Dispatcher& commands, platform::Host& host,
                              const std::shared_ptr<UpdateFacility>& facility) {
  commands.deferred(kCheckCommand, [facility](const bridge::Done& done) {
    // The launcher asks once this version's window and backend are up.
    facility->started();
    facility->service().check([done](Result<std::optional<Offer>> found) {
      // A failed check reaches the page as its message. No offer becomes JSON null, which the
      // glue's offer() passes on as null.
      if (!found) return done(std::unexpected(found.error().message));
      done(*found ? offer_json(**found) : OrderedJson(nullptr));
    });
  });

  commands.deferred(kInstallCommand, {"version", "channel"},
                    [facility, h = &host](const std::string& version, std::uint64_t channel, const bridge::Done& done) {
                      auto emit = [h, channel](const OrderedJson& event) {
                        OrderedJson payload{{"channel", channel}, {"event", event}};
                        // Progress arrives on the service's worker threads, so emitting is handed
                        // to the main loop, with the payload captured by value.
                        h->post_to_main([h, payload] { h->emit(kProgressEvent, payload); });
                      };
                      facility->service().download_and_install(version, emit, [done](Result<void> r) {
                        done(r ? bridge::Reply(OrderedJson(nullptr)) : std::unexpected(r.error().message));
                      });
                    });

  // The normal shutdown runs (children terminated as on Quit), then the
  // installed program replaces this process.
  commands.main(kRelaunchCommand, [facility, h = &host] {
    // The relaunch is marked before the exit is requested, and the command itself answers success
    // at once.
    facility->request_relaunch();
    h->request_exit();
    return Result<void>();
  });
}

}  // namespace glimmora::update
