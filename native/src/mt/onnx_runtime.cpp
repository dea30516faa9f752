/*
 * Loads the runtime library once with dlopen, keeps its API table in g_api, and routes every later
 * call through that table, so runtime_ready must have returned true before any other function here
 * is used. One environment is created lazily under a mutex and shared by all sessions, and one CPU
 * memory description is made once and reused for tensors built over caller buffers.
 * OrtSessionHandle owns one session and caches its input and output names at open; run uses that
 * cached list to request every output in order. take_error turns each returned status into a
 * message string and frees it.
 */
#include "mt/onnx_runtime.h"

#include <dlfcn.h>

#include <mutex>

namespace auro::mt {
namespace {

const OrtApi* g_api = nullptr;

// Resolves OrtGetApiBase and asks it for kOrtApiVersion; a missing symbol, a null base or an
// unsupported version all close the handle again and report false.
bool load_library(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* base = get_base != nullptr ? get_base() : nullptr;
  const OrtApi* api = base != nullptr ? base->GetApi(kOrtApiVersion) : nullptr;
  if (api == nullptr) {
    ::dlclose(handle);
    return false;
  }
  // Kept open for the rest of the process: sessions and values point into it.
  g_api = api;
  return true;
}

std::mutex g_env_mutex;
OrtEnv* g_env = nullptr;

OrtMemoryInfo* cpu_memory() {
  // Built on first use and kept for the process. If creation fails, the null is cached too, so
  // every later tensor_over call fails with the same message.
  static OrtMemoryInfo* info = [] {
    OrtMemoryInfo* m = nullptr;
    OrtStatus* st = g_api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &m);
    if (st != nullptr) {
      g_api->ReleaseStatus(st);
      return static_cast<OrtMemoryInfo*>(nullptr);
    }
    return m;
  }();
  return info;
}

// The tensor does not copy `data`: the value reads the caller's buffer directly, which is why the
// caller must keep that buffer alive while the value exists.
Result<OrtValuePtr> tensor_over(void* data, std::size_t bytes, const std::vector<std::int64_t>& shape,
                                ONNXTensorElementDataType type) {
  OrtMemoryInfo* memory = cpu_memory();
  if (memory == nullptr) return fail("CPU memory info unavailable");
  OrtValue* value = nullptr;
  std::string err = take_error(g_api->CreateTensorWithDataAsOrtValue(memory, data, bytes, shape.data(),
                                                                     shape.size(), type, &value));
  if (!err.empty()) return fail(err);
  return OrtValuePtr(value);
}

}  // namespace

bool runtime_ready(const std::filesystem::path& runtime_dll) {
  // A function-local static runs load_library exactly once, even with concurrent callers; the path
  // passed by any later call is ignored.
  static const bool ready = load_library(runtime_dll);
  return ready;
}

const OrtApi& ort() { return *g_api; }

std::string take_error(OrtStatus* status) {
  if (status == nullptr) return {};
  const char* message = g_api->GetErrorMessage(status);
  // A null or empty message is replaced by a fixed text, so a failure never yields the empty
  // string that callers read as success.
  std::string text = message != nullptr ? message : "ONNX Runtime error";
  g_api->ReleaseStatus(status);
  if (text.empty()) text = "ONNX Runtime error";
  return text;
}

Result<OrtEnv*> ort_env() {
  std::lock_guard lock(g_env_mutex);
  // Only a successful creation is stored, so a failed attempt is simply retried by the next call.
  if (g_env != nullptr) return g_env;
  OrtEnv* env = nullptr;
  std::string err = take_error(g_api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "default", &env));
  if (!err.empty()) return fail(err);
  take_error(g_api->DisableTelemetryEvents(env));
  g_env = env;
  return g_env;
}

void OrtValueDeleter::operator()(OrtValue* v) const {
  if (v != nullptr) g_api->ReleaseValue(v);
}

OrtSessionHandle::OrtSessionHandle(OrtSessionHandle&& other) noexcept
    : session_(other.session_), inputs_(std::move(other.inputs_)), outputs_(std::move(other.outputs_)) {
  // The moved-from handle is left with a null session, so its destructor does not release the
  // session now owned here.
  other.session_ = nullptr;
}

OrtSessionHandle& OrtSessionHandle::operator=(OrtSessionHandle&& other) noexcept {
  if (this != &other) {
    // The session held before is released first; self-assignment is skipped so a session is never
    // released while still in use.
    if (session_ != nullptr) g_api->ReleaseSession(session_);
    session_ = other.session_;
    other.session_ = nullptr;
    inputs_ = std::move(other.inputs_);
    outputs_ = std::move(other.outputs_);
  }
  return *this;
}

OrtSessionHandle::~OrtSessionHandle() {
  if (session_ != nullptr) g_api->ReleaseSession(session_);
}

Result<OrtSessionHandle> OrtSessionHandle::open(const std::filesystem::path& path, int threads) {
  const OrtApi& api = *g_api;
  OrtSessionOptions* options = nullptr;
  std::string err = take_error(api.CreateSessionOptions(&options));
  if (!err.empty()) return fail(err);
  struct OptionsGuard {
    OrtSessionOptions* o;
    // Releases the options on every return path below, success or failure.
    ~OptionsGuard() { g_api->ReleaseSessionOptions(o); }
  } guard{options};
  err = take_error(api.SetSessionGraphOptimizationLevel(options, static_cast<GraphOptimizationLevel>(3)));
  if (!err.empty()) return fail(err);
  err = take_error(api.SetIntraOpNumThreads(options, threads));
  if (!err.empty()) return fail(err);
  auto env = ort_env();
  if (!env) return fail(env.error());

  OrtSessionHandle handle;
  // The session pointer is written straight into the handle, so if a later step fails, the
  // handle's destructor releases the session.
  err = take_error(api.CreateSession(*env, path.c_str(), options, &handle.session_));
  if (!err.empty()) return fail(err);

  OrtAllocator* allocator = nullptr;
  err = take_error(api.GetAllocatorWithDefaultOptions(&allocator));
  if (!err.empty()) return fail(err);
  auto read_names = [&](bool inputs, std::vector<std::string>& out) -> Status {
    std::size_t count = 0;
    std::string e = take_error(inputs ? api.SessionGetInputCount(handle.session_, &count)
                                      : api.SessionGetOutputCount(handle.session_, &count));
    if (!e.empty()) return fail(e);
    for (std::size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      e = take_error(inputs ? api.SessionGetInputName(handle.session_, i, allocator, &name)
                            : api.SessionGetOutputName(handle.session_, i, allocator, &name));
      if (!e.empty()) return fail(e);
      out.emplace_back(name);
      take_error(api.AllocatorFree(allocator, name));
    }
    return {};
  };
  if (auto st = read_names(true, handle.inputs_); !st) return fail(st.error());
  if (auto st = read_names(false, handle.outputs_); !st) return fail(st.error());
  return handle;
}

bool OrtSessionHandle::has_output(const std::string& name) const {
  for (const std::string& o : outputs_) {
    if (o == name) return true;
  }
  return false;
}

Result<std::vector<OrtValuePtr>> OrtSessionHandle::run(const std::vector<const char*>& names,
                                                       const std::vector<const OrtValue*>& values) const {
  std::vector<const char*> out_names;
  out_names.reserve(outputs_.size());
  for (const std::string& o : outputs_) out_names.push_back(o.c_str());
  // Every output is requested by name, and raw gets one slot per output for the runtime to fill.
  std::vector<OrtValue*> raw(outputs_.size(), nullptr);
  std::string err = take_error(g_api->Run(session_, nullptr, names.data(), values.data(), values.size(),
                                          out_names.data(), out_names.size(), raw.data()));
  std::vector<OrtValuePtr> outputs;
  outputs.reserve(raw.size());
  // Whatever the runtime produced is wrapped before the error check, so outputs created before a
  // failure are still released.
  for (OrtValue* v : raw) outputs.emplace_back(v);
  if (!err.empty()) return fail(err);
  return outputs;
}

Result<FloatTensorView> read_float_tensor(const OrtValue* value) {
  const OrtApi& api = *g_api;
  if (value == nullptr) return fail("missing tensor");
  OrtTensorTypeAndShapeInfo* info = nullptr;
  std::string err = take_error(api.GetTensorTypeAndShape(value, &info));
  if (!err.empty()) return fail(err);
  FloatTensorView view;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t dims = 0;
  err = take_error(api.GetTensorElementType(info, &type));
  if (err.empty()) err = take_error(api.GetDimensionsCount(info, &dims));
  if (err.empty()) {
    view.shape.resize(dims);
    err = take_error(api.GetDimensions(info, view.shape.data(), dims));
  }
  if (err.empty()) err = take_error(api.GetTensorShapeElementCount(info, &view.count));
  // The shape info is released exactly once, whichever of the four queries above failed, because
  // each query runs only while err is still empty.
  api.ReleaseTensorTypeAndShapeInfo(info);
  if (!err.empty()) return fail(err);
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return fail("tensor is not of type float");
  void* data = nullptr;
  // The view borrows the value's storage, so data stays valid only while `value` lives; count is
  // the product of the shape's dimensions.
  err = take_error(api.GetTensorMutableData(const_cast<OrtValue*>(value), &data));
  if (!err.empty()) return fail(err);
  view.data = static_cast<const float*>(data);
  return view;
}

Result<OrtValuePtr> tensor_i64(std::vector<std::int64_t>& data, const std::vector<std::int64_t>& shape) {
  return tensor_over(data.data(), data.size() * sizeof(std::int64_t), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

Result<OrtValuePtr> tensor_f32(std::vector<float>& data, const std::vector<std::int64_t>& shape) {
  return tensor_over(data.data(), data.size() * sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

Result<OrtValuePtr> tensor_bool(bool& value) {
  static const std::vector<std::int64_t> shape{1};
  return tensor_over(&value, sizeof(bool), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL);
}

Result<OrtValuePtr> empty_f32(const std::vector<std::int64_t>& shape) {
  OrtAllocator* allocator = nullptr;
  std::string err = take_error(g_api->GetAllocatorWithDefaultOptions(&allocator));
  if (!err.empty()) return fail(err);
  OrtValue* value = nullptr;
  // Unlike the helpers above, the runtime allocates the storage here; a shape with a 0 axis gives
  // a tensor with no elements.
  err = take_error(g_api->CreateTensorAsOrtValue(allocator, shape.data(), shape.size(),
                                                 ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
  if (!err.empty()) return fail(err);
  return OrtValuePtr(value);
}

}  // namespace auro::mt
