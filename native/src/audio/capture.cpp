/*
 * Opens capture streams for a target, then runs a polling loop that reads every stream, mixes what
 * they queued into one chunk and passes it to the sink. System targets open each active output
 * endpoint, device targets open one endpoint, and other targets open one process-tree stream per
 * pid. Failures for a single endpoint or pid are logged, and opening fails only when nothing
 * opened. The loop also checks every 2 s whether any target process still lives, and it logs
 * per-stream statistics every 10 s. start_capture runs all of this on its own thread and shares a
 * stop flag with the handle; release_capture sets that flag before joining.
 */
#include "audio/capture.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include "audio/text.h"

#include "report/log.h"

namespace auro {
namespace {

using Streams = std::vector<std::unique_ptr<CaptureStream>>;

// Skips endpoints that are not active or have no id; a device that fails to open is logged and
// left out, so one bad endpoint does not stop the rest.
Result<Streams> open_system(AudioBackend& backend, const std::atomic<bool>& stop) {
  auto list = backend.output_endpoints();
  if (!list) return fail(list.error());
  Streams streams;
  for (const Endpoint& ep : list->endpoints) {
    if (stop.load()) break;
    if (ep.state != EndpointState::Active || !ep.id) continue;
    std::string name = ep.name.value_or("device");
    // Marks the endpoint whose id matches the system default, e.g. "Speakers" becomes "Speakers
    // (default)".
    if (list->default_id && *list->default_id == *ep.id) name += " (default)";
    const std::string id = *ep.id;
    auto s = open_stream(name, [&] { return backend.open_device(id); });
    if (s)
      streams.push_back(std::move(*s));
    else
      log_line(cat(name, ": cannot open (", s.error(), ")"));
  }
  // After a stop, an empty list still counts as success, and the loop then ends at its first stop
  // check.
  if (streams.empty() && !stop.load()) return fail(kNoOutputDevice);
  return streams;
}

Result<Streams> open_device(AudioBackend& backend, const std::string& id) {
  auto name = backend.device_name(id);
  if (!name) return fail(name.error());
  // An unreadable name falls back to "device"; any open failure fails the whole capture, since
  // this is the only stream.
  auto s = open_stream(name->value_or("device"), [&] { return backend.open_device(id); });
  if (!s) return fail(s.error());
  Streams streams;
  streams.push_back(std::move(*s));
  return streams;
}

// One stream per pid, each capturing that process's tree; as in open_system, failures are logged
// and the capture fails with the last error only when none opened and no stop was asked.
Result<Streams> open_app(AudioBackend& backend, const std::vector<std::uint32_t>& pids,
                         const std::atomic<bool>& stop) {
  Streams streams;
  std::string last_error;
  for (std::uint32_t pid : pids) {
    if (stop.load()) break;
    auto s = open_stream(cat("process ", pid),
                         [&] { return backend.open_process_tree(pid); });
    if (s) {
      streams.push_back(std::move(*s));
    } else {
      log_line(cat("process ", pid, ": cannot open (", s.error(), ")"));
      last_error = s.error();
    }
  }
  if (streams.empty() && !stop.load()) return fail(last_error);
  return streams;
}

void stop_all(Streams& streams) {
  for (auto& s : streams) s->stop();
  log_line("capture stop");
}

}  // namespace

std::vector<float> mix_streams(Streams& streams) {
  std::size_t longest = 0;
  for (auto& s : streams) longest = std::max(longest, s->samples().size());
  if (longest == 0) return {};
  std::vector<float> chunk(longest, 0.0f);
  for (auto& s : streams) {
    auto& q = s->samples();
    for (std::size_t i = 0; i < q.size(); ++i) chunk[i] += q[i];
    q.clear();
  }
  // Example: queues [0.5, 0.5, 0.5] and [0.7, 0.7] sum to [1.2, 1.2, 0.5] and clamp to [1, 1,
  // 0.5]; a single stream's values pass unclamped.
  if (streams.size() >= 2)
    for (float& v : chunk) v = std::clamp(v, -1.0f, 1.0f);
  return chunk;
}

Result<CaptureEnd> capture_loop(const Target& target, const ChunkSink& sink,
                                const std::atomic<bool>& stop, CaptureEnv& env) {
  log_line("capture start: " + target_debug(target));
  auto backend = env.backend(&stop);
  if (!backend) return fail("no audio backend");
  // Computed once before opening; the liveness check below runs only when this list is non-empty.
  const std::vector<std::uint32_t> pids = app_pids(target);

  // Chooses the opener by the target's alternative at compile time; any type other than the system
  // and device targets takes the app path.
  Result<Streams> opened = std::visit(
      [&](const auto& t) -> Result<Streams> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, SystemTarget>)
          return open_system(*backend, stop);
        else if constexpr (std::is_same_v<T, DeviceTarget>)
          return open_device(*backend, t.id);
        else
          return open_app(*backend, pids, stop);
      },
      target);
  // A stop while opening cuts the waits short; what failed then is no error.
  if (!opened && stop.load()) {
    log_line("capture stop");
    return CaptureEnd::Stopped;
  }
  if (!opened) return fail(opened.error());
  Streams streams = std::move(*opened);

  // Deadlines count from the loop's start, so the first liveness check comes 2 s in and the first
  // statistics 10 s in.
  Clock& clock = *env.clock;
  const auto start = clock.now();
  auto alive_due = start + kAliveInterval;
  auto stats_due = start + kStatsInterval;
  CaptureEnd result = CaptureEnd::Stopped;
  for (;;) {
    if (stop.load()) break;
    const auto now = clock.now();
    if (now >= alive_due) {
      // Rescheduled from now rather than from the old deadline, so a late pass yields one check,
      // not a burst of catch-up checks.
      alive_due = now + kAliveInterval;
      // Ends only when none of the pids is alive; while any one lives, capture goes on.
      if (!pids.empty() &&
          std::none_of(pids.begin(), pids.end(),
                       [&](std::uint32_t p) { return env.processes->exists(p); })) {
        result = CaptureEnd::ProcessExited;
        break;
      }
    }
    if (now >= stats_due) {
      stats_due = now + kStatsInterval;
      for (auto& s : streams) {
        char peak[32];
        std::snprintf(peak, sizeof peak, "%.3f", static_cast<double>(s->peak()));
        log_line(cat(s->name(), ": ", s->frames_so_far(), " frames so far, peak ", peak,
                     " in the last 10 s"));
        s->reset_peak();
      }
    }
    // Sleeping before reading lets about 15 ms of packets queue per pass.
    clock.sleep_for(kPollInterval);
    for (auto& s : streams) {
      auto read = s->read_packets();
      if (!read) return fail(read.error());  // streams released without stop
    }
    std::vector<float> chunk = mix_streams(streams);
    // An empty mix is not sent; a sink that returns false ends the loop as a normal stop.
    if (!chunk.empty() && !sink(std::move(chunk))) break;
  }
  // Reached on stop, process exit or a refused chunk; result stays Stopped unless the process
  // check set it.
  stop_all(streams);
  return result;
}

void capture_thread(CaptureContext context, std::shared_ptr<std::atomic<bool>> stop) {
  // Preset to a failure so on_end still sees a result if the loop throws.
  Result<CaptureEnd> end = fail("capture failed");
  try {
    end = capture_loop(context.target, context.sink, *stop, context.env);
  } catch (...) {
    const std::string description = describe_panic(std::current_exception());
    dispatch_panic(description);
    end = fail(description);
  }
  // on_end gets its own guard, so a throw from it also goes to the panic handler instead of
  // leaving the thread.
  try {
    if (context.on_end) context.on_end(context, end);
  } catch (...) {
    dispatch_panic(describe_panic(std::current_exception()));
  }
  // The sink (the capture's engine sender) goes with the context here.
}

CaptureHandle start_capture(CaptureContext context) {
  // The flag is shared by the handle and the thread, so both keep it alive.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_thread_or_abort("capture", [ctx = std::move(context), stop]() mutable {
    capture_thread(std::move(ctx), stop);
  });
  return CaptureHandle{stop, std::move(thread)};
}

// Takes the handle by value, so the caller's flag and thread are given up here; setting the flag
// first lets the loop end at its next check before the join waits.
void release_capture(CaptureHandle handle) {
  if (handle.stop) handle.stop->store(true);
  if (handle.thread && handle.thread->joinable()) (void)handle.thread->join();
}

}  // namespace auro
