/*
 * Checks the model catalog: the fixed folder and file names, the source URLs, and the readiness
 * checks that look at a models folder on disk. Speech readiness for a language needs
 * silero_vad.onnx at the models root plus every file of that language's folder as a regular file,
 * empty ones included. Translation readiness needs the translation folder's files plus the runtime
 * library at the root. Path building needs no folder to exist and is checked on its own, as is the
 * replacement of bytes that are not UTF-8 in path strings.
 */
#include "models/catalog.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace auro {
namespace {

namespace fs = std::filesystem;

// Folder names the catalog must return; the helpers below build complete folders under these
// names.
constexpr const char* kRu = "sherpa-onnx-nemo-transducer-punct-giga-am-v3-russian-2025-12-16";
constexpr const char* kEn = "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8";
constexpr const char* kMt = "auro-nllb-600m-int8";

// Creates parent folders, then writes the content. The default "x" gives a non-empty file; cases
// that pass "" show that empty files still count as present.
void touch(const fs::path& p, std::string_view content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The four files whose presence makes the Russian transducer folder complete.
void complete_ru(const fs::path& m) {
  for (auto f : {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"})
    touch(m / kRu / f);
}
// The English folder needs only a model file and tokens.
void complete_en(const fs::path& m) {
  for (auto f : {"model.int8.onnx", "tokens.txt"}) touch(m / kEn / f);
}
// The translation folder's contents; each case adds the runtime library at the models root on its
// own.
void complete_mt_folder(const fs::path& m) {
  for (auto f : {"encoder_model.onnx", "encoder_model.onnx.data", "decoder_merged.onnx",
                 "tokenizer.json"})
    touch(m / kMt / f);
}

TEST(CatalogTest, NamesAreFixed) {
  EXPECT_EQ(speech_model(Lang::Ru).folder, kRu);
  EXPECT_EQ(speech_model(Lang::En).folder, kEn);
  EXPECT_EQ(tagger_model().folder, "sherpa-onnx-ced-mini-audio-tagging-2024-04-19");
  ASSERT_EQ(tagger_model().files.size(), 2u);
  EXPECT_EQ(tagger_model().files[0], "model.int8.onnx");
  EXPECT_EQ(tagger_model().files[1], "class_labels_indices.csv");
  EXPECT_EQ(translation_model().folder, kMt);
  EXPECT_EQ(kRuntimeLibraryFile, "onnxruntime-1.28.2-linux-x64.so");
  // Only the URL suffixes and the https scheme are checked, not the host part.
  const auto s = ModelSources::defaults();
  EXPECT_TRUE(s.asr_models.ends_with("/k2-fsa/sherpa-onnx/releases/download/asr-models"));
  EXPECT_TRUE(s.audio_tagging_models.ends_with(
      "/k2-fsa/sherpa-onnx/releases/download/audio-tagging-models"));
  EXPECT_TRUE(s.maker_models.ends_with("/auro/models"));
  EXPECT_TRUE(s.asr_models.starts_with("https://"));
  EXPECT_TRUE(s.maker_models.starts_with("https://"));
}

// One readiness scenario: setup fills an empty models folder, and ru and en are the expected
// answers for it.
struct ReadyCase {
  const char* name;
  void (*setup)(const fs::path&);
  bool ru;
  bool en;
};

// The cases below show the rule. Both languages are false without silero_vad.onnx at the root,
// even when their folders are complete. A folder standing where a file is expected counts as
// missing, and extra files are ignored. A link counts only when it leads to an existing regular
// file.
const ReadyCase kReadyCases[] = {
    {"empty", [](const fs::path&) {}, false, false},
    {"only_vad", [](const fs::path& m) { touch(m / "silero_vad.onnx"); }, false, false},
    {"both_complete_without_vad",
     [](const fs::path& m) {
       complete_ru(m);
       complete_en(m);
     },
     false, false},
    {"both_complete",
     [](const fs::path& m) {
       touch(m / "silero_vad.onnx");
       complete_ru(m);
       complete_en(m);
     },
     true, true},
    {"en_complete_ru_missing",
     [](const fs::path& m) {
       touch(m / "silero_vad.onnx");
       complete_en(m);
     },
     false, true},
    {"empty_tokens_counts",
     [](const fs::path& m) {
       // An empty VAD file and an empty tokens file still make Russian ready, so only existence
       // and type are checked, not size.
       touch(m / "silero_vad.onnx", "");
       complete_ru(m);
       touch(m / kRu / "tokens.txt", "");
     },
     true, false},
    {"joiner_is_a_folder",
     [](const fs::path& m) {
       touch(m / "silero_vad.onnx");
       complete_ru(m);
       fs::remove(m / kRu / "joiner.onnx");
       // Replacing joiner.onnx with a directory of the same name turns a complete folder into a
       // not-ready one.
       fs::create_directory(m / kRu / "joiner.onnx");
     },
     false, false},
    {"vad_is_a_folder",
     [](const fs::path& m) {
       fs::create_directories(m / "silero_vad.onnx");
       complete_ru(m);
     },
     false, false},
    {"extra_files_change_nothing",
     [](const fs::path& m) {
       touch(m / "silero_vad.onnx");
       complete_en(m);
       touch(m / kEn / "LICENSE");
       touch(m / kEn / "old-model.onnx");
     },
     false, true},
    {"link_to_regular_file_counts",
     [](const fs::path& m) {
       touch(m / "silero_vad.onnx");
       touch(m / "elsewhere.onnx");
       touch(m / kEn / "tokens.txt");
       // The model file is a symlink to a real file outside the folder, and readiness follows it.
       fs::create_symlink(m / "elsewhere.onnx", m / kEn / "model.int8.onnx");
     },
     false, true},
    {"dangling_link_is_absent",
     [](const fs::path& m) {
       touch(m / "silero_vad.onnx");
       touch(m / kEn / "tokens.txt");
       // The link target is never created, so the link dangles and English reads as not ready.
       fs::create_symlink(m / "nowhere.onnx", m / kEn / "model.int8.onnx");
     },
     false, false},
};

class SpeechReadyTest : public ::testing::TestWithParam<ReadyCase> {};

// Each case gets a fresh temporary folder, so no files carry over between cases. Both languages
// are asked about the same layout.
TEST_P(SpeechReadyTest, AnswersFromTheDisk) {
  test::TempDir dir;
  const auto models = dir.path() / "models";
  fs::create_directories(models);
  GetParam().setup(models);
  EXPECT_EQ(speech_models_ready(models, Lang::Ru), GetParam().ru);
  EXPECT_EQ(speech_models_ready(models, Lang::En), GetParam().en);
}

// Names each instantiated test after its case, so a failure shows which scenario broke.
INSTANTIATE_TEST_SUITE_P(Cases, SpeechReadyTest, ::testing::ValuesIn(kReadyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogTest, MissingModelsFolderIsNotReady) {
  test::TempDir dir;
  // A models root that does not exist gives false and an empty optional, not an error.
  EXPECT_FALSE(speech_models_ready(dir.path() / "nope", Lang::Ru));
  EXPECT_FALSE(translation_model_files(dir.path() / "nope").has_value());
}

TEST(CatalogTest, SpeechPathsForRussian) {
  // The path need not exist: paths are joined from the root, with the VAD at the root and the rest
  // inside the Russian folder.
  const fs::path m = "/data/models";
  const auto p = speech_model_paths(m, Lang::Ru);
  EXPECT_EQ(p.models_dir, m);
  EXPECT_EQ(p.vad, "/data/models/silero_vad.onnx");
  EXPECT_EQ(p.tokens, std::string("/data/models/") + kRu + "/tokens.txt");
  // Russian yields the Transducer alternative with three network files; get_if returns null for
  // any other alternative.
  const auto* t = std::get_if<Transducer>(&p.files);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->encoder, std::string("/data/models/") + kRu + "/encoder.int8.onnx");
  EXPECT_EQ(t->decoder, std::string("/data/models/") + kRu + "/decoder.onnx");
  EXPECT_EQ(t->joiner, std::string("/data/models/") + kRu + "/joiner.onnx");
}

TEST(CatalogTest, SpeechPathsForEnglishWithoutAnyFolder) {
  test::TempDir dir;
  const auto p = speech_model_paths(dir.path() / "absent", Lang::En);
  // English yields the Ctc alternative with a single model file, even when the root is absent.
  const auto* c = std::get_if<Ctc>(&p.files);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->model, (dir.path() / "absent" / kEn / "model.int8.onnx").string());
  EXPECT_EQ(p.tokens, (dir.path() / "absent" / kEn / "tokens.txt").string());
}

TEST(CatalogTest, PathStringReplacesBytesThatAreNotUtf8) {
  // A valid multibyte sequence passes through unchanged. A stray byte becomes one three-byte
  // replacement sequence, and so does a lead byte cut off at the end.
  EXPECT_EQ(path_string("/a/\xD0\xBC\xD0\xBE\xD0\xB4/b"), "/a/\xD0\xBC\xD0\xBE\xD0\xB4/b");
  EXPECT_EQ(path_string("/a/\xFF" "b"), "/a/\xEF\xBF\xBD" "b");
  EXPECT_EQ(path_string("/x\xD0"), "/x\xEF\xBF\xBD");
  // Three bytes, each rejected on its own, give three replacement sequences, one per byte.
  EXPECT_EQ(path_string("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // speech_model_paths applies the same replacement to the root it is given.
  const auto p = speech_model_paths("/m\xFE", Lang::En);
  EXPECT_EQ(p.vad, "/m\xEF\xBF\xBD/silero_vad.onnx");
}

struct MtCase {
  const char* name;
  void (*setup)(const fs::path&);
  bool present;
};

// The library file at the models root is required, must be a regular file and may be empty. The
// encoder's .data file is required too, and an extra LICENSE is ignored.
const MtCase kMtCases[] = {
    {"nothing", [](const fs::path&) {}, false},
    {"folder_without_library", [](const fs::path& m) { complete_mt_folder(m); }, false},
    {"library_without_data_file",
     [](const fs::path& m) {
       complete_mt_folder(m);
       touch(m / "onnxruntime-1.28.2-linux-x64.so");
       fs::remove(m / kMt / "encoder_model.onnx.data");
     },
     false},
    {"library_is_a_folder",
     [](const fs::path& m) {
       complete_mt_folder(m);
       fs::create_directories(m / "onnxruntime-1.28.2-linux-x64.so");
     },
     false},
    {"complete",
     [](const fs::path& m) {
       complete_mt_folder(m);
       touch(m / "onnxruntime-1.28.2-linux-x64.so", "");
       touch(m / kMt / "LICENSE");
     },
     true},
};

class TranslationFilesTest : public ::testing::TestWithParam<MtCase> {};

TEST_P(TranslationFilesTest, AnswersFromTheDisk) {
  test::TempDir dir;
  // Here the temporary folder itself is the models root.
  const auto models = dir.path();
  GetParam().setup(models);
  const auto files = translation_model_files(models);
  ASSERT_EQ(files.has_value(), GetParam().present);
  if (files) {
    // On success both paths point into the given root: the model folder, and the library file
    // beside it.
    EXPECT_EQ(files->model_dir, models / kMt);
    EXPECT_EQ(files->runtime_dll, models / "onnxruntime-1.28.2-linux-x64.so");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TranslationFilesTest, ::testing::ValuesIn(kMtCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace auro
