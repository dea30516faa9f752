/*
 * Builds the list of programs the user can listen to from audio sessions and a snapshot of
 * processes. build_sources first keeps each process's largest session peak. A Grouper then climbs
 * each process's parent chain for as long as the parent has the same app key, and folds every
 * process into one SourceEntry per key. Running voice programs are added after that with a zero
 * peak, so they appear even when silent. The entries, in key creation order, are then sorted by
 * sort_sources; read_sources and list_sources gather the inputs, and find_source picks one entry
 * by app key.
 */
#include "audio/source_list.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include "util/thread.h"
#include <unordered_map>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "audio/known_apps.h"
#include "report/log.h"

namespace auro {
namespace {

// A session counts as playing only when its peak is strictly above this threshold; an equal peak
// or a NaN leaves playing false.
constexpr float kPlayingPeak = 0.0005f;

// Lowers ASCII letters only and accepts the name with or without ".exe", so this application is
// dropped even when the id it reports differs from own_pid.
bool is_own_exe(std::string_view exe) {
  const std::string lower = ascii_lower(exe);
  return lower == "jvw-auro.exe" || lower == "jvw-auro";
}

// Full Unicode lower-casing with the root locale, so the sort order does not depend on the process
// locale; used only as a sort key.
std::string unicode_lower(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// by_pid points into the caller's process vector, which must outlive the grouper. `order` records
// keys as their groups are created, so the output order does not depend on unordered_map
// iteration.
struct Grouper {
  std::unordered_map<std::uint32_t, const ProcessInfo*> by_pid;
  std::uint32_t own_pid = 0;
  std::vector<std::string> order;  // keys in creation order
  std::unordered_map<std::string, SourceEntry> groups;

  // A pid missing from the snapshot is ignored. Example: child 12 and parent 5 share a key and
  // grandparent 1 has another key, so the top is 5. The key is taken from the starting process,
  // and it equals the top's key because the climb never leaves it.
  void add(std::uint32_t pid, float peak) {
    auto it = by_pid.find(pid);
    if (it == by_pid.end()) return;
    const ProcessInfo* top = it->second;
    const std::string key = app_key(top->exe);
    // Parent ids can loop when ids are reused: stop at a process seen before.
    std::unordered_set<std::uint32_t> seen{top->pid};
    while (top->parent) {
      auto p = by_pid.find(*top->parent);
      if (p == by_pid.end() || app_key(p->second->exe) != key) break;
      if (!seen.insert(p->second->pid).second) break;
      top = p->second;
    }
    // Checked on the top after the climb, so a child whose top is this application is dropped with
    // it.
    if (top->pid == own_pid || is_own_exe(top->exe)) return;
    auto g = groups.find(key);
    // The first top to reach a key fixes pid, exe, name and voice; later tops only add to pids.
    if (g == groups.end()) {
      SourceEntry e;
      e.pid = top->pid;
      e.exe = top->exe;
      auto known = known_app(top->exe);
      e.name = known ? std::string(known->name) : plain_name(top->exe);
      e.voice = known && known->voice;
      g = groups.emplace(key, std::move(e)).first;
      order.push_back(key);
    }
    SourceEntry& e = g->second;
    // Distinct tops in first-seen order, which keeps pid equal to pids.front().
    if (std::find(e.pids.begin(), e.pids.end(), top->pid) == e.pids.end())
      e.pids.push_back(top->pid);
    // Once set, playing stays set: any member above the threshold sets it, and voice additions
    // pass 0 so they never do.
    if (peak > kPlayingPeak) e.playing = true;
  }
};

}  // namespace

nlohmann::ordered_json source_entry_json(const SourceEntry& e) {
  nlohmann::ordered_json j;
  j["pid"] = e.pid;
  j["pids"] = e.pids;
  j["exe"] = e.exe;
  j["name"] = e.name;
  j["voice"] = e.voice;
  j["playing"] = e.playing;
  return j;
}

nlohmann::ordered_json sources_json(const std::vector<SourceEntry>& entries) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& e : entries) arr.push_back(source_entry_json(e));
  return arr;
}

std::string app_key(std::string_view exe) {
  if (auto known = known_app(exe)) return std::string(known->key);
  return ascii_lower(exe);
}

// Example: "game.exe.exe" gives "game", and "a.exe.EXE" gives "a.exe" because the lower-case
// suffix is stripped first.
std::string plain_name(std::string_view exe) {
  std::string_view s = exe;
  while (s.ends_with(".exe")) s.remove_suffix(4);
  while (s.ends_with(".EXE")) s.remove_suffix(4);
  return std::string(s);
}

std::vector<SourceEntry> build_sources(const std::vector<AudioSession>& sessions,
                                       const std::vector<ProcessInfo>& processes,
                                       std::uint32_t own_pid) {
  // Largest peak per process, in the order the processes first appear.
  std::vector<std::pair<std::uint32_t, float>> peaks;
  // Maps a pid to its index in peaks. Example: sessions (7, 0.2), (9, 0.1), (7, 0.5) give [(7,
  // 0.5), (9, 0.1)]. Each pid starts at 0, so a negative peak stays 0.
  std::unordered_map<std::uint32_t, std::size_t> peak_at;
  for (const auto& s : sessions) {
    if (s.pid == 0) continue;  // system sounds
    auto [it, fresh] = peak_at.emplace(s.pid, peaks.size());
    if (fresh) peaks.emplace_back(s.pid, 0.0f);
    float& p = peaks[it->second].second;
    if (s.peak > p) p = s.peak;  // NaN compares false
  }
  Grouper g;
  g.own_pid = own_pid;
  // emplace keeps the first process for a duplicate pid.
  for (const auto& p : processes) g.by_pid.emplace(p.pid, &p);
  // Session groups are created before the voice groups, and this order only decides ties in the
  // stable sort.
  for (const auto& [pid, peak] : peaks) g.add(pid, peak);
  for (const auto& p : processes) {
    auto known = known_app(p.exe);
    if (known && known->voice) g.add(p.pid, 0.0f);
  }
  std::vector<SourceEntry> out;
  out.reserve(g.order.size());
  // Every key in `order` has a group, so operator[] never inserts here; each group is moved out
  // once.
  for (const auto& key : g.order) out.push_back(std::move(g.groups[key]));
  sort_sources(out);
  return out;
}

// The lower-cased name is worked out once per entry and paired with it. Each comparison puts an
// entry with the flag set before one without it.
void sort_sources(std::vector<SourceEntry>& entries) {
  std::vector<std::pair<std::string, SourceEntry>> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) keyed.emplace_back(unicode_lower(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.voice != b.second.voice) return a.second.voice;
    if (a.second.playing != b.second.playing) return a.second.playing;
    return a.first < b.first;  // char_traits<char> compares bytes unsigned
  });
  entries.clear();
  for (auto& [k, e] : keyed) entries.push_back(std::move(e));
}

// Taken by value so the match can be moved out; the first match in sorted order wins.
std::optional<SourceEntry> find_by_app_key(std::vector<SourceEntry> entries,
                                           std::string_view key) {
  for (auto& e : entries)
    if (app_key(e.exe) == key) return std::move(e);
  return std::nullopt;
}

// A null backend, or sessions() giving nothing, leaves the session list empty; the snapshot still
// supplies the voice programs.
std::vector<SourceEntry> read_sources(AudioBackend* backend, ProcessTable& processes) {
  std::vector<AudioSession> sessions;
  if (backend) {
    if (auto s = backend->sessions()) sessions = std::move(*s);
  }
  return build_sources(sessions, processes.snapshot(), processes.own_pid());
}

std::vector<SourceEntry> list_sources(const AudioBackendFactory& make_backend,
                                      ProcessTable& processes) {
  // The backend is made and used on the new thread. `processes` is captured by reference, and the
  // join below keeps it alive for the thread's whole run.
  auto t = spawn_thread_or_abort("", [&] {
    auto backend = make_backend ? make_backend() : nullptr;
    return read_sources(backend.get(), processes);
  });
  return t.join().value_or(std::vector<SourceEntry>{});
}

std::optional<SourceEntry> find_source(const AudioBackendFactory& make_backend,
                                       ProcessTable& processes, std::string_view exe) {
  // Matches by app key, so any executable of the same known program finds its entry.
  return find_by_app_key(list_sources(make_backend, processes), app_key(exe));
}

}  // namespace auro
