/*
 * Runs the update check and the installation. check() looks at a remembered refusal first, then
 * find() fetches the manifest and stores a newer one in found_ under a fresh rid.
 * download_and_install() copies that manifest out under mutex_ and holds install_mutex_ for the
 * whole attempt. install() then runs its steps in order: key and signature parsing, folder checks,
 * download to a sibling file, signature check, unpack to a sibling folder, content and trial-run
 * checks, and the swap. Leftover objects remove the downloaded file and the unpacked folder on
 * every return unless released.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "report/log.h"
#include "updater/install_folder.h"
#include "updater/minisign.h"
#include "updater/program_probe.h"
#include "updater/version_order.h"
#include "util/files.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace auro::updater {
namespace {

using ojson = nlohmann::ordered_json;

// Removes a path of this attempt when the attempt ends, unless released.
class Leftover {
 public:
  explicit Leftover(std::filesystem::path path) : path_(std::move(path)) {}
  ~Leftover() {
    std::error_code ec;
    // The error_code form of remove_all does not throw, so a failed clean-up in this destructor is
    // passed over silently.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;
  // Emptying the path makes the destructor do nothing.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

ojson optional_text(const std::optional<std::string>& text) {
  // Absent manifest fields become JSON null, so the handle always has its date and body keys.
  return text ? ojson(*text) : ojson(nullptr);
}

}  // namespace

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

Status Updater::replaceable(bool remember) {
  // With no install folder there is nothing to refuse; install() fails earlier for that case.
  if (!settings_.install_folder) return {};
  const std::filesystem::path& folder = *settings_.install_folder;
  auto s = settings_.may_replace(folder);
  if (!settings_.refusal_note) return s;
  const std::filesystem::path& note = *settings_.refusal_note;
  std::error_code ec;
  // The note follows the latest answer: a success deletes it, and a refusal writes it only when
  // `remember` is set.
  if (s) {
    std::filesystem::remove(note, ec);
  } else if (remember) {
    // The note names the folder, so a later check applies it only to this same folder.
    replace_file(note, folder.string() + "\n");
  }
  return s;
}

Result<nlohmann::ordered_json> Updater::check(bool manual) {
  // Refused before for this folder's rights or file system and still so: the
  // user was told once, and is told again only when asking.
  if (settings_.install_folder && settings_.refusal_note) {
    std::error_code ec;
    const std::string refused_folder = settings_.install_folder->string() + "\n";
    // Only a note naming this very folder counts; a note that cannot be read counts as empty and
    // so never matches.
    if (std::filesystem::is_regular_file(*settings_.refusal_note, ec) &&
        read_file(*settings_.refusal_note).value_or(std::string()) == refused_folder) {
      // This asks again without rewriting the note. If the cause is gone, the note is deleted and
      // this check goes on to fetch.
      if (auto s = replaceable(false); !s) {
        if (manual) return ojson{{"refused", s.error()}};
        return fail(s.error());
      }
    }
  }
  auto found = find();
  // Only a failed fetch is logged here; a refusal returns before this point without a log line.
  if (!found) log_line("update check failed: " + found.error());
  return found;
}

Result<nlohmann::ordered_json> Updater::find() {
  if (!is_https(settings_.endpoint)) {
    return fail("the update address is not https: " + settings_.endpoint);
  }
  HttpOptions options = settings_.http;
  options.max_body_bytes = settings_.max_manifest_bytes;
  // The manifest fetch gets its own byte cap and a timeout no longer than manifest_timeout; a zero
  // timeout is replaced too. E.g. 120 s in http with 30 s here gives 30 s; 10 s stays 10 s.
  if (options.timeout.count() == 0 || options.timeout > settings_.manifest_timeout) {
    options.timeout = settings_.manifest_timeout;
  }
  auto client = HttpClient::create(options);
  if (!client) return fail(client.error());
  auto response = client->get(settings_.endpoint);
  if (!response) return fail("cannot fetch the update manifest: " + response.error());
  if (response->status != 200) {
    return fail("cannot fetch the update manifest: the server answered " +
                std::to_string(response->status));
  }
  // The status is checked first, so an error answer is reported by its code even when its body was
  // over the cap.
  if (response->too_large) {
    return fail("the update manifest is longer than " +
                std::to_string(settings_.max_manifest_bytes) + " bytes");
  }
  auto manifest = parse_manifest(response->body);
  if (!manifest) return fail(manifest.error());
  // An equal or older version is no update: the answer is null and nothing is stored.
  if (compare_versions(manifest->version, settings_.current) <= 0) return ojson(nullptr);

  ojson handle;
  // Only the handle counter and found_ are locked; the fetch above runs unlocked, so checks from
  // several threads can overlap.
  std::lock_guard lock(mutex_);
  // Handles start at 1 and only grow; nothing in this file erases from found_, so a handle stays
  // usable for as long as the updater lives.
  const std::uint64_t rid = next_rid_++;
  handle["rid"] = rid;
  handle["currentVersion"] = settings_.current.text();
  handle["version"] = manifest->version.text();
  handle["date"] = optional_text(manifest->pub_date);
  handle["body"] = optional_text(manifest->notes);
  found_.emplace(rid, std::move(*manifest));
  return handle;
}

Status Updater::download_and_install(std::uint64_t rid, const ProgressSink& progress) {
  Manifest manifest;
  {
    std::lock_guard lock(mutex_);
    const auto it = found_.find(rid);
    if (it == found_.end()) return fail("unknown update handle " + std::to_string(rid));
    // The manifest is copied so that the long install runs without mutex_, and checks can go on
    // meanwhile.
    manifest = it->second;
  }
  // A second install fails at once instead of waiting. The lock is held until install() returns.
  std::unique_lock running(install_mutex_, std::try_to_lock);
  if (!running.owns_lock()) return fail("an update is already being installed");
  auto s = install(manifest, progress);
  if (s) {
    log_line("update installed: " + manifest.version.text() + ", replacing " +
             settings_.current.text());
  } else {
    log_line("update to " + manifest.version.text() + " failed: " + s.error());
  }
  return s;
}

Status Updater::install(const Manifest& manifest, const ProgressSink& progress) {
  if (!settings_.install_folder) return fail(std::string(kNoInstallFolder));
  const std::filesystem::path& folder = *settings_.install_folder;
  // Read the key before anything is fetched: a build with a broken key can
  // never install.
  auto key = parse_public_key(settings_.pubkey);
  if (!key) return fail(key.error());
  auto signature = parse_signature(manifest.signature);
  if (!signature) return fail(signature.error());
  // Before anything is fetched: the swap and the later clean-up would take
  // everything in the folder with them.
  if (auto s = check_own_folder(folder); !s) return s;
  if (auto s = replaceable(true); !s) return s;

  auto package = sibling_path(folder, "download");
  if (!package) return fail(package.error());
  // This Leftover is never released: the downloaded file is removed on every return, success
  // included.
  Leftover package_file(*package);
  if (auto s = download(manifest.url, *package, progress); !s) return s;
  if (auto s = verify_file(*package, *signature, *key); !s) return s;

  auto fresh = sibling_path(folder, "update");
  if (!fresh) return fail(fresh.error());
  Leftover fresh_folder(*fresh);
  // unpack_package needs `fresh` not to exist; on failure it may leave part of the package there,
  // which fresh_folder removes.
  if (auto s = unpack_package(*package, *fresh, settings_.limits); !s) return s;
  if (auto s = check_install(*fresh, manifest.version); !s) return s;
  if (auto s = check_program_runs(*fresh, manifest.version, settings_.run_limit); !s) return s;
  // Again just before the swap: whatever was put into the folder during the
  // download would go with the old folder, out of the user's sight.
  if (auto s = check_own_folder(folder); !s) return s;
  if (auto s = swap_in(folder, *fresh); !s) return s;
  // `fresh` may still name the old folder, which the next start removes.
  fresh_folder.release();
  return {};
}

Status Updater::download(const std::string& url, const std::filesystem::path& file,
                         const ProgressSink& progress) {
  if (!is_https(url)) return fail("the update package address is not https: " + url);
  // O_EXCL makes the open fail when anything exists at the path, a link included; the file is
  // readable by its owner only.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail("cannot save the update: " + os_error_text(errno));

  auto client = HttpClient::create(settings_.http);
  if (!client) return fail(client.error());
  // The handlers cannot return an error text, so they store it in `failure` and return false to
  // stop the transfer. This text is checked before the client's own result.
  std::string failure;
  std::uint64_t received = 0;
  HttpStreamHandlers handlers;
  handlers.on_start = [&](long status, std::optional<std::uint64_t> length) {
    if (status != 200) {
      failure = "cannot download the update: the server answered " + std::to_string(status);
      return false;
    }
    // A declared length over the cap stops the transfer before any byte is written. The running
    // count in on_chunk catches a server that sends more than it declared or declares no length.
    // E.g. with a 1 GiB cap, exactly 2^30 bytes pass and one more fails.
    if (length && *length > settings_.max_download_bytes) {
      failure = "the update package is larger than allowed";
      return false;
    }
    ojson data = ojson::object();
    if (length) data["contentLength"] = *length;
    progress(ojson{{"event", "Started"}, {"data", std::move(data)}});
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    received += chunk.size();
    if (received > settings_.max_download_bytes) {
      failure = "the update package is larger than allowed";
      return false;
    }
    // write may take only part of the chunk; the loop writes the rest and retries after EINTR.
    for (std::string_view rest = chunk; !rest.empty();) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = "cannot save the update: " + os_error_text(errno);
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Each Progress event reports only this chunk's size; the page adds the sizes up.
    progress(ojson{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };
  auto result = client->get_stream(url, {}, handlers);
  if (!failure.empty()) return fail(failure);
  if (!result) return fail("cannot download the update: " + result.error());
  // fsync and then an explicit close, so a write error that shows only at close still fails the
  // download.
  if (::fsync(fd.get()) != 0 || !fd.close()) {
    return fail("cannot save the update: " + os_error_text(errno));
  }
  // Finished comes only after the file is flushed, as the last event of a successful download.
  progress(ojson{{"event", "Finished"}});
  return {};
}

}  // namespace auro::updater
