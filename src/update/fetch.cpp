/*
 * Runs the updater's HTTPS requests with libcurl, one easy handle per request: shared options,
 * then a per-kind configure step, then a loop that follows redirects by hand so every target is
 * rechecked for https. A Transfer record is the write callback's state. It either collects
 * manifest text under a byte cap or writes package bytes to a descriptor while reporting to the
 * sink, and it records the first failure so perform can report that instead of curl's generic
 * write error.
 */
#include "update/fetch.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/process.hpp"
#include "core/version.hpp"

namespace glimmora::update {

namespace {

constexpr int kMaxRedirects = 5;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

void global_init() {
  // call_once makes the library's global setup run a single time, even when checks and downloads
  // start on different threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Adds the extra CA certificates to the connection's trust store, beside the
// system's.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file->c_str(), "r"), BIO_free);
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  // The certificates go into the store of this connection's context, which already holds the
  // system's; the store keeps its own reference, so each parsed certificate is freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  // A file that opens but yields no usable certificate fails the same way as an unreadable one.
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct Transfer {
  // Manifest: collected text. Package: the file and the sink.
  std::string* text = nullptr;
  std::size_t max_bytes = 0;
  int fd = -1;
  const DownloadSink* sink = nullptr;
  CURL* curl = nullptr;

  bool started = false;
  std::uint64_t received = 0;
  // Set by the callback just before it returns 0; perform looks at it ahead of curl's own result
  // code.
  std::optional<Error> failure;
};

long status_of(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = status_of(t->curl);
  // Returning the full count lets curl finish reading a non-2xx body. Because redirect bodies
  // never reach the code below, started, received and the manifest text stay untouched across
  // hops.
  if (status < 200 || status > 299) return n;  // a redirect's or an error's body: not ours
  if (t->text) {
    // With the 1 MiB cap (1048576 bytes), 1048000 bytes held plus a 1000-byte chunk exceeds it and
    // aborts the transfer; reaching the cap exactly is still accepted.
    if (t->text->size() + n > t->max_bytes) {
      t->failure = Error("manifest larger than " + std::to_string(t->max_bytes) + " bytes");
      return 0;
    }
    t->text->append(data, n);
    return n;
  }
  if (!t->started) {
    t->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t->sink && t->sink->started)
      t->sink->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
  for (std::size_t done = 0; done < n;) {
    ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->failure = Error("writing the package failed: " + proc::os_error_text(errno));
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  t->received += n;
  if (t->sink && t->sink->progress) t->sink->progress(n);
  return n;
}

void common_options(CURL* curl, const Transport& transport, char* errbuf) {
  // Keeps curl from using signals, which matters in a multithreaded process; https is also the
  // only protocol allowed at the library level.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, each target checked
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transport.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, (std::string("glimmora-updater/") + app_version()).c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  if (!transport.extra_ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &transport.extra_ca_file);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
}

// Runs the request, following up to kMaxRedirects https redirects.
Result<void> perform(const std::string& url, const Transport& transport, Transfer& t,
                     const std::function<void(CURL*)>& configure) {
  if (!is_https(url)) return fail("refused a non-HTTPS address: " + url);
  global_init();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return fail("could not create an HTTP client");
  char errbuf[CURL_ERROR_SIZE] = {0};
  common_options(curl.get(), transport, errbuf);
  configure(curl.get());
  t.curl = curl.get();
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);

  std::string current = url;
  // Hop 0 is the first request. A redirect seen at hop 4 fails, so at most four redirects are
  // followed and the fifth is refused.
  for (int hop = 0;; ++hop) {
    errbuf[0] = 0;
    curl_easy_setopt(curl.get(), CURLOPT_URL, current.c_str());
    CURLcode rc = curl_easy_perform(curl.get());
    // A callback failure also makes curl return an error code; the recorded message is the more
    // precise one, so it wins.
    if (t.failure) return std::unexpected(*t.failure);
    if (rc != CURLE_OK) {
      std::string text = curl_easy_strerror(rc);
      if (errbuf[0]) text += std::string(": ") + errbuf;
      return fail(text);
    }
    long status = status_of(curl.get());
    if (is_redirect(status)) {
      char* next = nullptr;
      curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &next);
      if (!next) return fail("HTTP status " + std::to_string(status) + " without a location");
      if (!is_https(next)) return fail("refused a redirect to a non-HTTPS address: " + std::string(next));
      if (hop + 1 >= kMaxRedirects) return fail("too many redirects");
      current = next;
      continue;
    }
    if (status < 200 || status > 299) return fail("HTTP status " + std::to_string(status));
    return {};
  }
}

}  // namespace

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

Result<std::string> fetch_text(const std::string& url, const Transport& transport) {
  std::string body;
  Transfer t;
  t.text = &body;
  t.max_bytes = transport.manifest_max_bytes;
  auto done = perform(url, transport, t, [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(transport.manifest_timeout.count()));
  });
  if (!done) return std::unexpected(done.error());
  return body;
}

Result<std::uint64_t> download_to_fd(const std::string& url, const Transport& transport, int fd,
                                     const DownloadSink& sink) {
  Transfer t;
  t.fd = fd;
  t.sink = &sink;
  auto done = perform(url, transport, t, [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, transport.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(transport.low_speed_time.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  });
  if (!done) return std::unexpected(done.error());
  // A 2xx answer with no body never calls the write callback, so the sink's one started call is
  // made here, with length 0.
  if (!t.started && sink.started) sink.started(0);  // an empty body
  return t.received;
}

}  // namespace glimmora::update
