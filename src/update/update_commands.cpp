#include "update/update_commands.hpp"

namespace glimmora::update {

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

void register_update_commands(bridge::Dispatcher& dispatcher, platform::Host& host,
                              std::shared_ptr<UpdateFacility> facility) {
  dispatcher.add({kCheckCommand, bridge::Runs::Async, nullptr, [facility](const bridge::Args&, bridge::Done done) {
                    facility->service().check([done](Result<std::optional<Offer>> found) {
                      if (!found) return done(std::unexpected(found.error().message));
                      done(*found ? offer_json(**found) : OrderedJson(nullptr));
                    });
                  }});

  dispatcher.add({kInstallCommand, bridge::Runs::Async, nullptr,
                  [facility, h = &host](const bridge::Args& args, bridge::Done done) {
                    auto version = args.string("version");
                    auto channel = args.u64("channel");
                    auto emit = [h, channel](const OrderedJson& event) {
                      OrderedJson payload{{"channel", channel}, {"event", event}};
                      h->post_to_main([h, payload] { h->emit(kProgressEvent, payload); });
                    };
                    facility->service().download_and_install(version, emit, [done](Result<void> r) {
                      done(r ? bridge::Reply(OrderedJson(nullptr)) : std::unexpected(r.error().message));
                    });
                  }});

  // The normal shutdown runs (children terminated as on Quit), then the
  // installed program replaces this process.
  dispatcher.add({kRelaunchCommand, bridge::Runs::Main,
                  [facility, h = &host](const bridge::Args&) -> bridge::Reply {
                    facility->request_relaunch();
                    h->request_exit();
                    return OrderedJson(nullptr);
                  },
                  nullptr});
}

}  // namespace glimmora::update
