// The ONNX Runtime that runs the local translation model. It is not linked:
// the library file that the translation download puts into the models folder
// is opened with dlopen (RTLD_NOW | RTLD_LOCAL, so it lives beside the copy
// that sherpa-onnx brings) and reached only through its C API table.
//
// Loaded at most once per process; the outcome of the first attempt holds for
// the rest of the run. Thread-safe.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace auro::mt {

// The C API version we ask for; release 1.28 offers it (and later ones do).
inline constexpr std::uint32_t kOrtApiVersion = 28;

// Loads the library at `runtime_dll` and takes its API table: true on
// success. A file that cannot be opened, lacks OrtGetApiBase or does not offer
// kOrtApiVersion gives false and is closed again. Runs once per process; later
// calls return the first outcome at once, whatever path they pass.
bool runtime_ready(const std::filesystem::path& runtime_dll);

// The API table; only valid after runtime_ready returned true.
const OrtApi& ort();

// The message of a failed status (freed here); empty for success.
std::string take_error(OrtStatus* status);

// The process's environment "default", created on first use. Fails with the
// runtime's message (and tries again on the next call).
Result<OrtEnv*> ort_env();

// Owning handles for runtime objects; each releases its object once.
struct OrtValueDeleter {
  void operator()(OrtValue* v) const;
};
using OrtValuePtr = std::unique_ptr<OrtValue, OrtValueDeleter>;

// One session with the names of its inputs and outputs in the model's order.
// Move-only; used by one thread at a time.
class OrtSessionHandle {
 public:
  OrtSessionHandle() = default;
  OrtSessionHandle(OrtSessionHandle&& other) noexcept;
  OrtSessionHandle& operator=(OrtSessionHandle&& other) noexcept;
  OrtSessionHandle(const OrtSessionHandle&) = delete;
  OrtSessionHandle& operator=(const OrtSessionHandle&) = delete;
  ~OrtSessionHandle();

  // Creates a session from `path` with graph optimisation level 3
  // (ORT_ENABLE_LAYOUT) and `threads` intra-op threads, on the CPU provider.
  // Fails with the runtime's message.
  static Result<OrtSessionHandle> open(const std::filesystem::path& path, int threads);

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  bool has_output(const std::string& name) const;

  // Runs with the named inputs (values stay owned by the caller) and gives
  // every output of the session, in output_names() order.
  Result<std::vector<OrtValuePtr>> run(const std::vector<const char*>& names,
                                       const std::vector<const OrtValue*>& values) const;

 private:
  OrtSession* session_ = nullptr;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

// A float tensor read out of a value: its shape and a view of its data.
struct FloatTensorView {
  std::vector<std::int64_t> shape;
  const float* data = nullptr;
  std::size_t count = 0;
};

// Fails with a message when the value is not a float tensor.
Result<FloatTensorView> read_float_tensor(const OrtValue* value);

// Tensors over buffers that the caller keeps alive while the value lives.
Result<OrtValuePtr> tensor_i64(std::vector<std::int64_t>& data, const std::vector<std::int64_t>& shape);
Result<OrtValuePtr> tensor_f32(std::vector<float>& data, const std::vector<std::int64_t>& shape);
Result<OrtValuePtr> tensor_bool(bool& value);
// A float tensor with its own (runtime-allocated) storage, e.g. [1, 16, 0, 64].
Result<OrtValuePtr> empty_f32(const std::vector<std::int64_t>& shape);

}  // namespace auro::mt
