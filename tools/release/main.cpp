// glimmora-release: the release side of signed updates.
//
//   keygen   --secret-key FILE --public-key FILE
//   sign     --secret-key FILE [--public-key KEY] [--trusted-comment TEXT] [--legacy] PACKAGE
//   manifest --version V --url URL --signature-file FILE [--notes TEXT | --notes-file FILE]
//            [--pub-date RFC3339] [--platform KEY] [--output FILE]
//   verify   --manifest FILE --package FILE [--public-key KEY] [--platform KEY]
//
// KEY is a public-key file, its base64 form, or its key line; without it the
// key compiled into the app is used, so what `verify` accepts the app accepts.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "release/signing.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"

namespace fs = std::filesystem;
using namespace glimmora;

namespace {

struct Options {
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  std::vector<std::string> positional;

  const std::string* get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
  bool has(const std::string& flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }
};

const std::vector<std::string> kFlags = {"--legacy"};

int usage() {
  std::cerr << "usage: glimmora-release keygen --secret-key FILE --public-key FILE\n"
               "       glimmora-release sign --secret-key FILE [--public-key KEY] [--trusted-comment TEXT] [--legacy] "
               "PACKAGE\n"
               "       glimmora-release manifest --version V --url URL --signature-file FILE [--notes TEXT | "
               "--notes-file FILE] [--pub-date DATE] [--platform KEY] [--output FILE]\n"
               "       glimmora-release verify --manifest FILE --package FILE [--public-key KEY] [--platform KEY]\n";
  return 2;
}

int die(const std::string& text) {
  std::cerr << "glimmora-release: " << text << "\n";
  return 1;
}

Result<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Result<void> write_new(const fs::path& file, const std::string& text, mode_t mode) {
  std::FILE* f = std::fopen(file.c_str(), "wx");  // never overwrite a key
  if (!f) return fail("cannot create " + file.string() + " (does it exist already?)");
  ::chmod(file.c_str(), mode);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return fail("cannot write " + file.string());
  return {};
}

// A file name, or the key text itself.
Result<update::PublicKey> load_public_key(const Options& o) {
  const std::string* given = o.get("--public-key");
  if (!given) return update::parse_public_key(update::compiled_settings().pubkey);
  std::error_code ec;
  if (fs::is_regular_file(*given, ec)) {
    auto text = read_text(*given);
    if (!text) return std::unexpected(text.error());
    return update::parse_public_key(*text);
  }
  return update::parse_public_key(*given);
}

std::string now_rfc3339() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

int keygen(const Options& o) {
  const auto* sk = o.get("--secret-key");
  const auto* pk = o.get("--public-key");
  if (!sk || !pk) return usage();
  auto pair = release::generate_key_pair();
  if (!pair) return die(pair.error().message);
  if (auto w = write_new(*sk, pair->secret_file, 0600); !w) return die(w.error().message);
  if (auto w = write_new(*pk, pair->public_file, 0644); !w) return die(w.error().message);
  std::cout << "key id " << update::key_id_text(pair->secret.key_id) << "\n"
            << "GLIMMORA_UPDATE_PUBKEY=" << release::public_key_base64(pair->secret.public_key()) << "\n"
            << "keep " << *sk << " out of every repository\n";
  return 0;
}

int sign(const Options& o) {
  const auto* sk_file = o.get("--secret-key");
  if (!sk_file || o.positional.size() != 1) return usage();
  auto text = read_text(*sk_file);
  if (!text) return die(text.error().message);
  auto sk = release::parse_secret_key(*text);
  if (!sk) return die(sk.error().message);
  auto pk = load_public_key(o);
  if (!pk) return die("public key: " + pk.error().message);
  // The mistake that breaks every installed copy's update: signing with a key
  // the app does not trust.
  if (sk->key_id != pk->key_id || sk->public_key().key != pk->key)
    return die("the secret key (id " + update::key_id_text(sk->key_id) + ") does not match the public key (id " +
               update::key_id_text(pk->key_id) + ")" +
               (o.get("--public-key") ? "" : " compiled into this build; pass --public-key to sign for another key"));
  fs::path package = o.positional[0];
  std::string comment = o.get("--trusted-comment") ? *o.get("--trusted-comment")
                                                   : "timestamp:" + std::to_string(std::time(nullptr)) +
                                                         "\tfile:" + package.filename().string() +
                                                         (o.has("--legacy") ? "" : "\thashed");
  auto sig = release::sign_file(*sk, package, comment, o.has("--legacy"));
  if (!sig) return die(sig.error().message);
  fs::path out = package.string() + ".minisig";
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  if (!(f << *sig) || !f.flush()) return die("cannot write " + out.string());
  std::cout << out.string() << "\n";
  return 0;
}

int manifest(const Options& o) {
  const auto* version = o.get("--version");
  const auto* url = o.get("--url");
  const auto* sig_file = o.get("--signature-file");
  if (!version || !url || !sig_file) return usage();
  if (!update::parse_version(*version)) return die("not a semantic version: " + *version);
  if (!update::is_https(*url)) return die("the package address must be https: " + *url);
  auto sig_text = read_text(*sig_file);
  if (!sig_text) return die(sig_text.error().message);
  if (auto parsed = update::parse_signature(*sig_text); !parsed) return die(parsed.error().message);
  std::string notes;
  if (const auto* n = o.get("--notes")) notes = *n;
  if (const auto* nf = o.get("--notes-file")) {
    auto t = read_text(*nf);
    if (!t) return die(t.error().message);
    notes = *t;
  }
  std::string date = o.get("--pub-date") ? *o.get("--pub-date") : now_rfc3339();
  if (!update::is_rfc3339(date)) return die("not an RFC 3339 date: " + date);
  std::string platform = o.get("--platform") ? *o.get("--platform") : std::string(update::kPlatformKey);

  OrderedJson doc;
  doc["version"] = *version;
  doc["notes"] = notes;
  doc["pub_date"] = date;
  // The signature travels as the base64 of the signature file, like the key.
  doc["platforms"][platform] = {
      {"url", *url},
      {"signature", update::base64_encode(reinterpret_cast<const unsigned char*>(sig_text->data()), sig_text->size())}};
  std::string text = doc.dump(2) + "\n";
  if (const auto* out = o.get("--output")) {
    std::ofstream f(*out, std::ios::binary | std::ios::trunc);
    if (!(f << text) || !f.flush()) return die("cannot write " + *out);
  } else {
    std::cout << text;
  }
  return 0;
}

int verify(const Options& o) {
  const auto* manifest_file = o.get("--manifest");
  const auto* package = o.get("--package");
  if (!manifest_file || !package) return usage();
  auto pk = load_public_key(o);
  if (!pk) return die("public key: " + pk.error().message);
  auto text = read_text(*manifest_file);
  if (!text) return die(text.error().message);
  auto m = update::parse_manifest(*text);
  if (!m) return die("not a valid manifest: " + m.error().message);
  std::string platform = o.get("--platform") ? *o.get("--platform") : std::string(update::kPlatformKey);
  auto entry = update::platform_entry(*m, platform);
  if (!entry) return die(entry.error().message);
  if (!update::is_https(entry->url)) return die("the package address is not https: " + entry->url);
  if (auto ok = update::verify_package(*pk, entry->signature, *package); !ok) return die(ok.error().message);
  std::cout << "ok: " << m->version << " for " << platform << ", signed by key " << update::key_id_text(pk->key_id)
            << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (std::find(kFlags.begin(), kFlags.end(), a) != kFlags.end()) {
      o.flags.push_back(a);
    } else if (a.starts_with("--")) {
      if (i + 1 >= argc) return usage();
      o.values[a] = argv[++i];
    } else {
      o.positional.push_back(a);
    }
  }
  if (command == "keygen") return keygen(o);
  if (command == "sign") return sign(o);
  if (command == "manifest") return manifest(o);
  if (command == "verify") return verify(o);
  return usage();
}
