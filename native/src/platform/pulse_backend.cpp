/*
 * Lists the server's sinks, sink-inputs and clients through synchronous queries made under the
 * connection lock, and works out the process behind each sink-input with `owner_pid` from what the
 * stream and its client claim. `DeviceClient` records one source through a single `Record` and
 * hands out its packets one at a time. `TapClient` shares a `TapState` with a sink-input listener
 * and with asynchronous queries, which go input, then client, then sink when the sink is new. It
 * keeps one `Record` per sink-input of the tree and sums their samples on each read. Records and
 * tap state are touched only while the connection lock is held, because libpulse runs their
 * callbacks on the mainloop thread.
 */
#include "platform/pulse_backend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "platform/proc_processes.h"
#include "platform/pulse_connection.h"
#include "report/log.h"

namespace auro {
namespace {

// Small fragments keep latency low; the capture polls every 15 ms.
constexpr std::uint32_t kFragmentMs = 10;

// One record stream and the packets it delivered, not yet read. Lives on the
// heap at a fixed address for its callbacks; touched only under the lock.
struct Record {
  // The connection that retires the stream on close; it must outlive the record.
  PulseConnection* conn = nullptr;
  pa_stream* stream = nullptr;
  // One entry per fragment peeked in `on_read`, oldest first, waiting for `next_packet`.
  std::deque<std::vector<std::byte>> packets;
  // Set by `on_state`, or by a connect that was refused; `error` then holds the libpulse code.
  bool failed = false;
  int error = 0;
  // The sink-input this record monitors; stays PA_INVALID_INDEX for a device record.
  std::uint32_t sink_input = PA_INVALID_INDEX;  // for taps

  // Drains everything readable in one call, copying each fragment into a packet of its own; every
  // successful peek is followed by a drop, so the stream moves on.
  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* r = static_cast<Record*>(self);
    const void* data = nullptr;
    std::size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &n) < 0) return;
      if (n == 0) break;
      std::vector<std::byte> packet(n);
      // The vector is zero-filled, so a fragment with no data pointer is kept as n bytes of
      // silence.
      if (data) std::memcpy(packet.data(), data, n);  // a hole reads as silence
      r->packets.push_back(std::move(packet));
      pa_stream_drop(s);
    }
  }
  // The code comes from the context, and PA_ERR_KILLED stands in when the context has none, so a
  // failed record always carries a nonzero code for `pulse_error_text`.
  static void on_state(pa_stream* s, void* self) {
    auto* r = static_cast<Record*>(self);
    const auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
      r->failed = true;
      r->error = pa_context_errno(pa_stream_get_context(s));
      if (r->error == 0) r->error = PA_ERR_KILLED;
    }
  }

  // Creates and connects; the caller waits for ready.
  bool open(PulseConnection& c, StreamFormat f, const std::string& source, std::uint32_t monitor_of) {
    conn = &c;
    pa_context* ctx = c.context();
    // Samples are always 32-bit little-endian floats, which `TapClient::next_packet` relies on
    // when it adds them as 4-byte floats.
    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, f.rate, static_cast<std::uint8_t>(f.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sample_format.channels, PA_CHANNEL_MAP_DEFAULT);
    stream = pa_stream_new(ctx, "Auro capture", &sample_format, &map);
    if (!stream) return false;
    pa_stream_set_read_callback(stream, &Record::on_read, this);
    pa_stream_set_state_callback(stream, &Record::on_state, this);
    // With a sink-input index, the stream records only that sink-input from the sink's monitor,
    // not the whole sink.
    if (monitor_of != PA_INVALID_INDEX) {
      sink_input = monitor_of;
      pa_stream_set_monitor_stream(stream, monitor_of);
    }
    // -1 leaves a field to the server; only fragsize is set: at 48000 Hz stereo, 10 ms is 480
    // frames of 8 bytes, so 3840 bytes.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &sample_format));
    // Never follow another device: when ours goes away the stream fails.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // A refused connect keeps `stream`, so `close` (or the destructor) still retires it.
    if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
      failed = true;
      error = pa_context_errno(ctx);
      return false;
    }
    return true;
  }
  // Also true once failed, so a wait ends on failure; callers tell the two apart with `failed`.
  bool ready() const { return failed || (stream && pa_stream_get_state(stream) == PA_STREAM_READY); }

  // Hands the stream to the connection's `retire` rather than releasing it here, and clears it, so
  // a second close does nothing.
  void close() {
    if (!stream) return;
    conn->retire(stream);
    stream = nullptr;
  }
  // Retires the stream through the context, so a record is destroyed only while the connection
  // lock is held.
  ~Record() { close(); }
};

struct SinkInfo {
  std::string name, description, monitor;
  std::uint32_t index = 0;
  bool unplugged = false;
};

struct InputInfo {
  // `client` keeps PA_INVALID_INDEX when the server names no client for the stream.
  std::uint32_t index = 0, sink = 0, client = PA_INVALID_INDEX;
  std::optional<std::uint32_t> pid;  // as the stream gives it
  std::string binary;
  bool corked = false;
};

// What the server knows of a client; PipeWire adds the pid that its socket
// saw, which for clients of pipewire-pulse is the server's own.
struct ClientInfo {
  std::optional<std::uint32_t> pid, sec_pid;
  std::string binary;
};

// Decimal text only: missing, empty or trailing characters give none, as do values above 32 bits;
// "1234" gives 1234, "12x" gives none.
std::optional<std::uint32_t> pid_of(const pa_proplist* p,
                                    const char* key = PA_PROP_APPLICATION_PROCESS_ID) {
  const char* s = pa_proplist_gets(p, key);
  if (!s || !*s) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 10);
  if (*end != '\0' || v > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

SinkInfo sink_of(const pa_sink_info* i) {
  SinkInfo s;
  s.index = i->index;
  s.name = i->name ? i->name : "";
  s.description = i->description ? i->description : "";
  s.monitor = i->monitor_source_name ? i->monitor_source_name : "";
  // Unplugged only when there is an active port that reports it is not available; a sink without
  // one counts as plugged.
  s.unplugged = i->active_port && i->active_port->available == PA_PORT_AVAILABLE_NO;
  return s;
}

std::string binary_of(const pa_proplist* p) {
  const char* s = pa_proplist_gets(p, PA_PROP_APPLICATION_PROCESS_BINARY);
  return s ? s : "";
}

InputInfo input_of(const pa_sink_input_info* i) {
  return InputInfo{i->index, i->sink, i->client, pid_of(i->proplist), binary_of(i->proplist),
                   i->corked != 0};
}

ClientInfo client_of(const pa_client_info* i) {
  // The client's sec pid is read from the "pipewire.sec.pid" property.
  return ClientInfo{pid_of(i->proplist), pid_of(i->proplist, "pipewire.sec.pid"),
                    binary_of(i->proplist)};
}

// The process that plays a sink-input, as /proc knows it; none when what the
// stream and its client claim cannot be trusted (a program in a PID namespace
// of its own names a pid of that namespace).
std::optional<std::uint32_t> owner_of(const InputInfo& in, const ClientInfo* client) {
  // The stream's own binary wins; the client's fills in only when the stream gives none.
  PidClaim claim;
  claim.stream_pid = in.pid;
  claim.binary = in.binary;
  if (client) {
    claim.client_pid = client->pid;
    claim.client_sec_pid = client->sec_pid;
    if (claim.binary.empty()) claim.binary = client->binary;
  }
  return owner_pid(claim);
}

// Synchronous listings, lock held.
Result<std::vector<SinkInfo>> list_sinks(PulseConnection& c) {
  std::vector<SinkInfo> out;
  auto* op = pa_context_get_sink_info_list(
      c.context(),
      [](pa_context*, const pa_sink_info* i, int eol, void* u) {
        if (eol == 0 && i) static_cast<std::vector<SinkInfo>*>(u)->push_back(sink_of(i));
      },
      &out);
  auto st = c.wait_op_locked(op);
  // On failure the partly filled list is dropped.
  if (!st) return fail(st.error());
  return out;
}

Result<std::vector<InputInfo>> list_inputs(PulseConnection& c) {
  std::vector<InputInfo> out;
  auto* op = pa_context_get_sink_input_info_list(
      c.context(),
      [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
        if (eol == 0 && i) static_cast<std::vector<InputInfo>*>(u)->push_back(input_of(i));
      },
      &out);
  auto st = c.wait_op_locked(op);
  if (!st) return fail(st.error());
  return out;
}

// Keyed by client index, so a sink-input finds its client through `InputInfo::client`.
Result<std::map<std::uint32_t, ClientInfo>> list_clients(PulseConnection& c) {
  std::map<std::uint32_t, ClientInfo> out;
  auto* op = pa_context_get_client_info_list(
      c.context(),
      [](pa_context*, const pa_client_info* i, int eol, void* u) {
        if (eol == 0 && i)
          static_cast<std::map<std::uint32_t, ClientInfo>*>(u)->emplace(i->index, client_of(i));
      },
      &out);
  auto st = c.wait_op_locked(op);
  if (!st) return fail(st.error());
  return out;
}

// Every sink-input with the process that plays it.
Result<std::vector<std::pair<InputInfo, std::optional<std::uint32_t>>>> list_owned_inputs(
    PulseConnection& c) {
  auto inputs = list_inputs(c);
  if (!inputs) return fail(inputs.error());
  auto clients = list_clients(c);
  if (!clients) return fail(clients.error());
  std::vector<std::pair<InputInfo, std::optional<std::uint32_t>>> out;
  for (auto& in : *inputs) {
    auto cl = clients->find(in.client);
    auto owner = owner_of(in, cl == clients->end() ? nullptr : &cl->second);
    out.emplace_back(std::move(in), owner);
  }
  return out;
}

// Stays empty when the server names no default sink.
Result<std::string> default_sink(PulseConnection& c) {
  std::string out;
  auto* op = pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* i, void* u) {
        if (i && i->default_sink_name) *static_cast<std::string*>(u) = i->default_sink_name;
      },
      &out);
  auto st = c.wait_op_locked(op);
  if (!st) return fail(st.error());
  return out;
}

struct SourceInfo {
  bool found = false;
  std::string description;
};

// `found` stays false when the server knows no source of that name.
Result<SourceInfo> find_source_by_name(PulseConnection& c, const std::string& name) {
  SourceInfo out;
  auto* op = pa_context_get_source_info_by_name(
      c.context(), name.c_str(),
      [](pa_context*, const pa_source_info* i, int eol, void* u) {
        if (eol == 0 && i) {
          auto* o = static_cast<SourceInfo*>(u);
          o->found = true;
          o->description = i->description ? i->description : "";
        }
      },
      &out);
  // A missing source finishes the operation with an error: not a failure here.
  if (!op) return fail(c.last_error());
  auto st = c.wait_op_locked(op);
  // Only a failed connection is an error here; any other failed wait, a timeout or a cancel among
  // them, returns `found` false.
  if (!st && c.failed()) return fail(st.error());
  return out;
}

// Records one device: a sink's monitor, or a source itself.
class DeviceClient : public AudioClient {
 public:
  DeviceClient(std::shared_ptr<PulseConnection> c, std::string source)
      : c_(std::move(c)), source_(std::move(source)) {}
  // The record is destroyed under the lock because retiring its stream touches the context.
  ~DeviceClient() override {
    c_->lock();
    rec_.reset();
    c_->unlock();
  }
  // Creates the record and waits until it is ready or failed; when `pa_stream_new` itself fails,
  // `error` is still 0 and PA_ERR_INVALID is reported.
  Status initialize(StreamFormat format) override {
    c_->lock();
    rec_ = std::make_unique<Record>();
    Status st;
    if (!rec_->open(*c_, format, source_, PA_INVALID_INDEX))
      st = fail(pulse_error_text(rec_->error ? rec_->error : PA_ERR_INVALID));
    else
      st = c_->wait_locked([&] { return rec_->ready(); });
    // `ready` is also true on failure, so a successful wait can still hide a failed stream.
    if (st && rec_->failed) st = fail(pulse_error_text(rec_->error));
    c_->unlock();
    return st;
  }
  // Recording starts at connect in `initialize`.
  Status start() override { return {}; }
  // Appends at most one packet and returns its size in bytes, or 0 when none is queued and nothing
  // failed; queued packets are handed out before a failure is reported. Needs `initialize` to have
  // run.
  Result<std::size_t> next_packet(std::vector<std::byte>& out) override {
    c_->lock();
    Result<std::size_t> r = 0;
    if (!rec_->packets.empty()) {
      auto& p = rec_->packets.front();
      out.insert(out.end(), p.begin(), p.end());
      r = p.size();
      rec_->packets.pop_front();
    } else if (rec_->failed) {
      r = fail(pulse_error_text(rec_->error));
    } else if (c_->failed()) {
      r = fail(c_->last_error());
    }
    c_->unlock();
    return r;
  }
  // The stream is retired, but packets already queued stay readable.
  void stop() override {
    c_->lock();
    if (rec_) rec_->close();
    c_->unlock();
  }

 private:
  std::shared_ptr<PulseConnection> c_;
  std::string source_;
  std::unique_ptr<Record> rec_;
};

// What a tap shares with its callbacks; lives as long as either holds it.
struct TapState : std::enable_shared_from_this<TapState> {
  // Owned by the `TapClient`'s shared pointer.
  PulseConnection* c = nullptr;
  std::shared_ptr<ProcessTable> processes;
  // The root of the process tree whose sink-inputs are recorded.
  std::uint32_t pid = 0;
  StreamFormat format{};
  // False before `initialize`, after a failed `initialize`, and after `stop` or destruction; every
  // callback checks it before acting.
  bool open = false;
  std::map<std::uint32_t, std::unique_ptr<Record>> records;  // by sink-input
  // Filled from the sink listing in `initialize` and by sink queries in `take`.
  std::map<std::uint32_t, std::string> monitors;              // sink index -> monitor source
  // Records dropped in the listener or in `next_packet` wait here until the next `next_packet` or
  // the destructor destroys them.
  std::vector<std::unique_ptr<Record>> dead;                  // closed outside callbacks
  std::set<std::uint32_t> foreign;  // sink-inputs of other programs, not asked again on change

  // Takes a fresh snapshot of the process table on every call.
  bool in_tree(std::uint32_t p) const {
    auto tree = process_tree(processes->snapshot(), pid);
    return std::find(tree.begin(), tree.end(), p) != tree.end();
  }

  // A corked sink-input is recorded once it plays: pipewire-pulse makes no
  // monitor stream of it before then, and one asked for would stay pending.
  // It comes back through its change event.
  void attach(const InputInfo& in, const std::string& monitor) {
    // When the stream cannot be opened the record is destroyed and the input is marked neither
    // recorded nor foreign, so a later change event tries again.
    if (!open || in.corked || records.contains(in.index)) return;
    auto rec = std::make_unique<Record>();
    if (!rec->open(*c, format, monitor, in.index)) return;
    records.emplace(in.index, std::move(rec));
  }

  // Records a sink-input of the tree; remembers one of another program.
  void take(const InputInfo& in, std::optional<std::uint32_t> owner);
};

// Asks for one sink-input and, when it belongs to the tree, records it.
void consider_input(const std::shared_ptr<TapState>& tap, std::uint32_t index) {
  // Lives on the heap and is owned by the operation; only the final call frees it.
  struct Ask {
    std::weak_ptr<TapState> tap;
  };
  auto* ask = new Ask{tap};
  auto* op = pa_context_get_sink_input_info(
      tap->c->context(), index,
      [](pa_context* ctx, const pa_sink_input_info* i, int eol, void* u) {
        auto* ask = static_cast<Ask*>(u);
        // A nonzero eol is the last call, at the end of the answer or on error.
        if (eol != 0) {
          delete ask;
          return;
        }
        auto tap = ask->tap.lock();
        // A tap that was closed or destroyed ignores the answer.
        if (!tap || !i || !tap->open) return;
        auto info = input_of(i);
        // No client to ask: the stream's own claim is judged alone.
        if (info.client == PA_INVALID_INDEX) {
          tap->take(info, owner_of(info, nullptr));
          return;
        }
        // The client may know the pid that the stream does not give.
        struct AskClient {
          std::weak_ptr<TapState> tap;
          InputInfo input;
          // Set when the client's entry arrived, so the final call judges the stream alone only
          // when it never did.
          bool answered = false;
        };
        auto* ac = new AskClient{tap, info};
        auto* op2 = pa_context_get_client_info(
            ctx, info.client,
            [](pa_context*, const pa_client_info* ci, int eol2, void* u2) {
              auto* ac = static_cast<AskClient*>(u2);
              auto tap = ac->tap.lock();
              if (eol2 == 0) {
                if (tap && ci && tap->open) {
                  auto client = client_of(ci);
                  tap->take(ac->input, owner_of(ac->input, &client));
                }
                ac->answered = true;
                return;
              }
              // A client that left already: judge the stream alone.
              if (!ac->answered && tap && tap->open)
                tap->take(ac->input, owner_of(ac->input, nullptr));
              delete ac;
            },
            ac);
        // A query that could not be sent frees its state; the input is then neither recorded nor
        // foreign, so a later change event asks again.
        if (op2)
          pa_operation_unref(op2);
        else
          delete ac;
      },
      ask);
  if (op)
    pa_operation_unref(op);
  else
    delete ask;
}

// An owner that is missing or outside the tree makes the input foreign, so change events stop
// asking about it.
void TapState::take(const InputInfo& in, std::optional<std::uint32_t> owner) {
  if (!owner || !in_tree(*owner)) {
    foreign.insert(in.index);
    return;
  }
  if (auto m = monitors.find(in.sink); m != monitors.end()) {
    attach(in, m->second);
    return;
  }
  // A sink we have not seen yet: learn its monitor first.
  struct AskSink {
    std::weak_ptr<TapState> tap;
    InputInfo input;
  };
  // `weak_from_this` needs the tap to be owned by a shared pointer, which `TapClient` provides
  // through `make_shared`.
  auto* as = new AskSink{weak_from_this(), in};
  auto* op = pa_context_get_sink_info_by_index(
      c->context(), in.sink,
      [](pa_context*, const pa_sink_info* si, int eol, void* u) {
        auto* as = static_cast<AskSink*>(u);
        if (eol != 0) {
          delete as;
          return;
        }
        auto tap = as->tap.lock();
        if (!tap || !si) return;
        auto s = sink_of(si);
        // Cached, so later inputs on the same sink attach without asking again.
        tap->monitors[s.index] = s.monitor;
        tap->attach(as->input, s.monitor);
      },
      as);
  if (op)
    pa_operation_unref(op);
  else
    delete as;
}

class TapClient : public AudioClient {
 public:
  TapClient(std::shared_ptr<PulseConnection> c, std::shared_ptr<ProcessTable> processes,
            std::uint32_t pid)
      : c_(std::move(c)), tap_(std::make_shared<TapState>()) {
    tap_->c = c_.get();
    tap_->processes = std::move(processes);
    tap_->pid = pid;
  }
  // The listener goes first so no new query starts; with `open` false, answers still pending
  // change nothing; records are cleared under the lock so their streams are retired.
  ~TapClient() override {
    c_->lock();
    if (listener_) c_->remove_listener(listener_);
    tap_->open = false;
    tap_->records.clear();
    tap_->dead.clear();
    c_->unlock();
  }

  // The listener is added before the listing, so sink-inputs that appear while it runs still
  // arrive as events; `attach` skips an index that is already recorded, so one seen both ways is
  // recorded once.
  Status initialize(StreamFormat format) override {
    c_->lock();
    tap_->format = format;
    tap_->open = true;
    std::weak_ptr<TapState> weak = tap_;
    listener_ = c_->add_listener([weak](pa_subscription_event_type_t t, std::uint32_t idx) {
      auto tap = weak.lock();
      if (!tap || !tap->open) return;
      // Only the event kind matters; the subscription covers sink-inputs alone.
      const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        tap->foreign.erase(idx);
        if (auto it = tap->records.find(idx); it != tap->records.end()) {
          tap->dead.push_back(std::move(it->second));
          tap->records.erase(it);
        }
      } else if (kind == PA_SUBSCRIPTION_EVENT_NEW ||
                 (kind == PA_SUBSCRIPTION_EVENT_CHANGE && !tap->records.contains(idx) &&
                  !tap->foreign.contains(idx))) {
        consider_input(tap, idx);
      }
    });
    Status st;
    auto sinks = list_sinks(*c_);
    // Inputs are listed only when the sinks were; otherwise the sink error is carried into
    // `inputs`.
    auto inputs =
        sinks ? list_owned_inputs(*c_) : decltype(list_owned_inputs(*c_))(fail(sinks.error()));
    if (!inputs) {
      st = fail(inputs.error());
      // A failed `initialize` leaves the tap closed, so the listener ignores later events.
      tap_->open = false;
    } else {
      for (const auto& s : *sinks) tap_->monitors[s.index] = s.monitor;
      // One snapshot serves every input of the listing.
      const auto tree = process_tree(tap_->processes->snapshot(), tap_->pid);
      for (const auto& [in, owner] : *inputs) {
        if (!owner || std::find(tree.begin(), tree.end(), *owner) == tree.end()) {
          tap_->foreign.insert(in.index);
          continue;
        }
        // An input on a sink missing from the listing is left neither recorded nor foreign, so its
        // next change event asks about it.
        if (auto m = tap_->monitors.find(in.sink); m != tap_->monitors.end())
          tap_->attach(in, m->second);
      }
      // Nothing is waited for: a silent or paused program opens as it is, and
      // its records start delivering when the server has made them.
    }
    c_->unlock();
    return st;
  }

  Status start() override { return {}; }

  // Sums what every record of the tree delivered since the last call.
  Result<std::size_t> next_packet(std::vector<std::byte>& out) override {
    c_->lock();
    // A failed connection is reported before anything else, even when packets are queued.
    if (c_->failed()) {
      auto e = c_->last_error();
      c_->unlock();
      return fail(e);
    }
    // Records parked since the last call are destroyed here, under the lock.
    tap_->dead.clear();
    const std::size_t frame = tap_->format.channels * 4;
    std::vector<float> sum;
    std::vector<std::uint32_t> broken;
    // Each record's packets are laid out from sample 0, so sample k of every record is added
    // together; the tail of the longest record is kept as it is.
    for (auto& [idx, rec] : tap_->records) {
      std::size_t at = 0;
      while (!rec->packets.empty()) {
        auto& p = rec->packets.front();
        const std::size_t floats = p.size() / 4;
        if (sum.size() < at + floats) sum.resize(at + floats, 0.0f);
        for (std::size_t k = 0; k < floats; ++k) {
          float v;
          std::memcpy(&v, p.data() + k * 4, 4);
          sum[at + k] += v;
        }
        at += floats;
        rec->packets.pop_front();
      }
      // A failed record is noted only after it is drained, so its last packets still count.
      if (rec->failed) broken.push_back(idx);
    }
    // A killed record (its sink-input ended or moved) is dropped; a sink-input
    // that moved comes back through its change event.
    for (auto idx : broken) {
      tap_->dead.push_back(std::move(tap_->records[idx]));
      tap_->records.erase(idx);
      consider_input(tap_, idx);
    }
    // The sum is local, so converting it needs no lock.
    c_->unlock();
    // Trimmed to whole frames, and the frame count is returned, not bytes: stereo with 1001 summed
    // floats gives 4004 / 8 = 500 frames, and the last float is dropped.
    const std::size_t frames = sum.size() * 4 / frame;
    sum.resize(frames * frame / 4);
    const auto* b = reinterpret_cast<const std::byte*>(sum.data());
    out.insert(out.end(), b, b + sum.size() * 4);
    return frames;
  }

  // Closing `open` stops the listener and pending answers; the closed records stay in place until
  // the destructor.
  void stop() override {
    c_->lock();
    tap_->open = false;
    for (auto& [idx, rec] : tap_->records) rec->close();
    c_->unlock();
  }

 private:
  std::shared_ptr<PulseConnection> c_;
  std::shared_ptr<TapState> tap_;
  int listener_ = 0;
};

class PulseBackend : public AudioBackend {
 public:
  PulseBackend(std::shared_ptr<ProcessTable> processes, const std::atomic<bool>* cancel)
      : processes_(std::move(processes)), cancel_(cancel) {}

  Result<EndpointList> output_endpoints() override {
    auto c = conn();
    if (!c) return fail(c.error());
    (*c)->lock();
    auto sinks = list_sinks(**c);
    // The default sink is asked for only when the listing worked, and a failed query just leaves
    // `default_id` unset.
    auto def = sinks ? default_sink(**c) : Result<std::string>("");
    (*c)->unlock();
    if (!sinks) return fail(sinks.error());
    EndpointList list;
    if (def && !def->empty()) list.default_id = *def;
    for (const auto& s : *sinks) {
      Endpoint e;
      e.id = s.name;
      if (!s.description.empty()) e.name = s.description;
      e.state = s.unplugged ? EndpointState::Unplugged : EndpointState::Active;
      list.endpoints.push_back(std::move(e));
    }
    return list;
  }

  // Inputs without a trusted owner are left out, and each input is its own session, so a process
  // that plays several streams appears several times.
  Result<std::vector<AudioSession>> sessions() override {
    auto c = conn();
    if (!c) return fail(c.error());
    (*c)->lock();
    auto inputs = list_owned_inputs(**c);
    (*c)->unlock();
    if (!inputs) return fail(inputs.error());
    std::vector<AudioSession> out;
    // No cheap peak meter: an uncorked stream counts as playing.
    for (const auto& [in, owner] : *inputs)
      if (owner) out.push_back({*owner, in.corked ? 0.0f : 1.0f});
    return out;
  }

  Result<std::optional<std::string>> device_name(const std::string& id) override {
    auto where = resolve(id);
    if (!where) return fail(where.error());
    // An empty description reads as none.
    if (where->second.empty()) return std::optional<std::string>();
    return std::optional<std::string>(where->second);
  }

  Result<std::unique_ptr<AudioClient>> open_device(const std::string& id) override {
    auto where = resolve(id);
    if (!where) return fail(where.error());
    // `resolve` has just set `conn_`, and the client shares that connection.
    return std::unique_ptr<AudioClient>(std::make_unique<DeviceClient>(*conn_, where->first));
  }

  Result<std::unique_ptr<AudioClient>> open_process_tree(std::uint32_t pid) override {
    auto c = conn();
    if (!c) return fail(c.error());
    return std::unique_ptr<AudioClient>(std::make_unique<TapClient>(*c, processes_, pid));
  }

 private:
  // Reuses the connection until it fails, then connects anew; a failed connect leaves `conn_`
  // empty, so the next call tries again. Clients keep an old connection alive through their shared
  // pointers.
  Result<std::shared_ptr<PulseConnection>> conn() {
    if (conn_) {
      if (!(*conn_)->failed()) return *conn_;
      conn_.reset();
    }
    auto c = PulseConnection::connect(cancel_);
    if (!c) return fail(c.error());
    conn_ = *c;
    return *conn_;
  }

  // The source to record for a device id and the device's description: a
  // sink's monitor, else a source of that name.
  Result<std::pair<std::string, std::string>> resolve(const std::string& id) {
    auto c = conn();
    if (!c) return fail(c.error());
    (*c)->lock();
    auto sinks = list_sinks(**c);
    Result<std::pair<std::string, std::string>> r = fail(pulse_error_text(PA_ERR_NOENTITY));
    if (!sinks) {
      r = fail(sinks.error());
    } else {
      auto it = std::find_if(sinks->begin(), sinks->end(), [&](const auto& s) { return s.name == id; });
      if (it != sinks->end()) {
        // The monitor source of the sink is what gets recorded.
        r = std::pair{it->monitor, it->description};
      } else if (auto src = find_source_by_name(**c, id); !src) {
        r = fail(src.error());
      } else if (src->found) {
        r = std::pair{id, src->description};
      }
    }
    (*c)->unlock();
    return r;
  }

  std::shared_ptr<ProcessTable> processes_;
  const std::atomic<bool>* cancel_;
  std::optional<std::shared_ptr<PulseConnection>> conn_;
};

}  // namespace

std::unique_ptr<AudioBackend> make_pulse_backend(std::shared_ptr<ProcessTable> processes,
                                                 const std::atomic<bool>* cancel) {
  return std::make_unique<PulseBackend>(std::move(processes), cancel);
}

}  // namespace auro
