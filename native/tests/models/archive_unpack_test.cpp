/*
 * Tests entry_file_name, which decides what file name a tar entry path yields, and unpack_archive.
 * The unpack reads a bzip2-compressed tar and writes matching entries into one flat target folder:
 * those one level below a folder whose name is listed, plus LICENSE. UnpackTest gives each test a
 * fresh temporary folder, with the archive path beside a target named m.unpacking under root, so
 * tests can check that nothing lands outside the target. The tests cover path reduction, links,
 * folders, modes, times, flush callbacks, the written-byte bound, multi-stream and trailing input,
 * sparse entries, and reader errors.
 */
#include "models/archive_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <random>
#include <sstream>

#include "tar_builder.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

struct NameCase {
  const char* path;
  const char* name;  // nullptr: not taken
};

const NameCase kNameCases[] = {
    {"model/tokens.txt", "tokens.txt"},
    {"./model/tokens.txt", "tokens.txt"},
    {"model/./tokens.txt", "tokens.txt"},
    {"model//tokens.txt", "tokens.txt"},
    {"model\\tokens.txt", "tokens.txt"},
    {"../tokens.txt", "tokens.txt"},
    {"/tokens.txt", "tokens.txt"},
    {"\\tokens.txt", "tokens.txt"},
    {"C:tokens.txt", "tokens.txt"},
    {"C:/tokens.txt", nullptr},
    {"tokens.txt", nullptr},
    {"model/test_wavs/0.wav", nullptr},
    {"../../tokens.txt", nullptr},
    {"/model/tokens.txt", nullptr},
    {"model/..", nullptr},
    {"model/", nullptr},
    {"", nullptr},
    {".", nullptr},
    {"model/tokens.txt/", "tokens.txt"},
};

TEST(EntryFileNameTest, Table) {
  for (const auto& c : kNameCases) {
    const auto got = entry_file_name(c.path);
    if (c.name == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.path << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(*got, c.name) << c.path;
    }
  }
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sorted, so comparisons do not depend on directory iteration order.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The listed names. LICENSE is not among them, yet the tests show it is still taken.
constexpr std::array<std::string_view, 2> kEnFiles = {"model.int8.onnx", "tokens.txt"};

class UnpackTest : public ::testing::Test {
 protected:
  // The target sits one level below root, so a test can check that root holds nothing but the
  // target.
  void SetUp() override {
    archive_ = dir_.path() / "m.tar.bz2";
    target_ = dir_.path() / "root" / "m.unpacking";
    fs::create_directories(target_);
  }
  // Writes bytes as the archive, then unpacks with the listed names and the function's remaining
  // defaults.
  Status unpack(const std::string& bytes) {
    write(archive_, bytes);
    return unpack_archive(archive_, target_, kEnFiles);
  }
  Status unpack(const std::vector<TarEntry>& entries) { return unpack(test::tar_bz2(entries)); }

  test::TempDir dir_;
  fs::path archive_;
  fs::path target_;
};

// README.md and the three-level wav are skipped. The top-level tokens.txt, with different content,
// is skipped too.
TEST_F(UnpackTest, TakesOnlyExpectedNamesAtDepthTwo) {
  ASSERT_TRUE(unpack({{"model/tokens.txt", "tok"},
                      {"model/LICENSE", "lic"},
                      {"model/README.md", "readme"},
                      {"model/test_wavs/0.wav", "wav"},
                      {"tokens.txt", "top"}}));
  EXPECT_EQ(listing(target_), (std::vector<std::string>{"LICENSE", "tokens.txt"}));
  EXPECT_EQ(read(target_ / "tokens.txt"), "tok");
  EXPECT_EQ(read(target_ / "LICENSE"), "lic");
}

TEST_F(UnpackTest, TopFolderNameIsNotTested) {
  ASSERT_TRUE(unpack({{"something-else/model.int8.onnx", "onnx"}}));
  EXPECT_EQ(read(target_ / "model.int8.onnx"), "onnx");
}

// Paths with .., a leading / or ./ are reduced to their file name, so they are written inside the
// target and root holds only the target folder.
TEST_F(UnpackTest, DotDotAndAbsolutePathsLandInsideTheTarget) {
  ASSERT_TRUE(unpack({{"../tokens.txt", "dotdot"}, {"/model.int8.onnx", "abs"},
                      {"./model/LICENSE", "dot"}}));
  EXPECT_EQ(listing(target_), (std::vector<std::string>{"LICENSE", "model.int8.onnx", "tokens.txt"}));
  EXPECT_EQ(read(target_ / "tokens.txt"), "dotdot");
  EXPECT_EQ(read(target_ / "model.int8.onnx"), "abs");
  EXPECT_EQ(listing(target_.parent_path()), std::vector<std::string>{"m.unpacking"});
}

// The second entry's shorter content fully replaces the first, with none of the longer data left
// at the end.
TEST_F(UnpackTest, LaterEntryReplacesEarlierOne) {
  ASSERT_TRUE(unpack({{"a/tokens.txt", "first, longer"}, {"b/tokens.txt", "second"}}));
  EXPECT_EQ(read(target_ / "tokens.txt"), "second");
}

TEST_F(UnpackTest, EachFileThatStaysIsFlushedOnceWithItsFinalData) {
  // Many entries of one name must not cost a flush each: only what is left
  // in the folder at the end goes to disk, once per file.
  std::vector<TarEntry> entries;
  for (int i = 0; i < 50; ++i) entries.emplace_back("a/tokens.txt", "tokens " + std::to_string(i));
  entries.emplace_back("a/LICENSE", "lic");
  entries.emplace_back("a/README.md", "not taken");
  write(archive_, test::tar_bz2(entries));
  std::vector<std::pair<std::string, std::string>> flushes;  // name, data at the flush
  // The callback reads the file when it is called. One call per name, carrying the last of the 50
  // versions, shows that earlier versions were never flushed, and README.md gets no call.
  ASSERT_TRUE(unpack_archive(archive_, target_, kEnFiles, kMaxUnpackedBytes,
                             [&](std::string_view name) {
                               flushes.emplace_back(name, read(target_ / std::string(name)));
                             }));
  std::sort(flushes.begin(), flushes.end());
  EXPECT_EQ(flushes, (std::vector<std::pair<std::string, std::string>>{
                         {"LICENSE", "lic"}, {"tokens.txt", "tokens 49"}}));
}

// Tokens.txt and license differ only in case from taken names, and they are skipped.
TEST_F(UnpackTest, NamesCompareByteForByte) {
  ASSERT_TRUE(unpack({{"model/Tokens.txt", "x"}, {"model/license", "y"}}));
  EXPECT_TRUE(listing(target_).empty());
}

TEST_F(UnpackTest, ArchiveWithoutAnExpectedFileStillSucceeds) {
  ASSERT_TRUE(unpack({{"model/model.int8.onnx", "m"}}));
  EXPECT_EQ(listing(target_), std::vector<std::string>{"model.int8.onnx"});
}

// In tar, type '2' is a symbolic link and '1' a hard link. None is created, and the file outside
// keeps its content.
TEST_F(UnpackTest, LinkEntriesAreNeverWritten) {
  const auto outside = dir_.path() / "outside.txt";
  write(outside, "keep");
  TarEntry sym{"model/tokens.txt", "", '2', outside.string()};
  TarEntry rel{"model/LICENSE", "", '2', "../../outside.txt"};
  TarEntry hard{"model/model.int8.onnx", "", '1', "model/README.md"};
  ASSERT_TRUE(unpack({sym, rel, hard}));
  EXPECT_TRUE(listing(target_).empty());
  EXPECT_EQ(read(outside), "keep");
}

TEST_F(UnpackTest, FileAfterALinkOfTheSameNameIsARegularFile) {
  const auto outside = dir_.path() / "outside.txt";
  write(outside, "keep");
  // A link already in the folder (left by anyone) is replaced, never followed.
  fs::create_symlink(outside, target_ / "tokens.txt");
  // The link entry is skipped. The later regular entry replaces the link already in the folder
  // with a plain file instead of writing through it.
  ASSERT_TRUE(unpack({{"model/tokens.txt", "", '2', outside.string()}, {"model/tokens.txt", "data"}}));
  EXPECT_FALSE(fs::is_symlink(target_ / "tokens.txt"));
  EXPECT_EQ(read(target_ / "tokens.txt"), "data");
  EXPECT_EQ(read(outside), "keep");
}

// Type '5' is a directory entry. It is not created, even under a taken name.
TEST_F(UnpackTest, FoldersWithAnExpectedNameAreSkipped) {
  ASSERT_TRUE(unpack({{"model/tokens.txt/", "", '5'}, {"model/LICENSE", "", '5'}}));
  EXPECT_TRUE(listing(target_).empty());
}

TEST_F(UnpackTest, ModesAreCappedAndKeepOwnerAccess) {
  // A model file is the user's: never writable by others, never set-id, and
  // always readable and writable by its owner whatever the archive says.
  const struct {
    const char* name;
    unsigned mode;
    unsigned want;
  } cases[] = {
      {"tokens.txt", 06755, 0755},
      {"LICENSE", 0, 0600},
      {"model.int8.onnx", 0777, 0755},
  };
  std::vector<TarEntry> entries;
  for (const auto& c : cases) {
    entries.emplace_back(std::string("model/") + c.name, "x");
    entries.back().mode = c.mode;
  }
  ASSERT_TRUE(unpack(entries));
  for (const auto& c : cases) {
    struct stat st{};
    ASSERT_EQ(::stat((target_ / c.name).c_str(), &st), 0) << c.name;
    // Traced: 06755 loses only the set-id bits, 0 gains owner read and write to give 0600, and
    // 0777 loses group and other write to give 0755.
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.name << " from " << std::oct << c.mode;
  }
}

// The entry's tar modification time is applied to the written file.
TEST_F(UnpackTest, ModificationTimeIsKept) {
  TarEntry e{"model/tokens.txt", "x"};
  e.mtime = 1'234'567'890;
  ASSERT_TRUE(unpack({e}));
  struct stat st{};
  ASSERT_EQ(::stat((target_ / "tokens.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'234'567'890);
}

// The size is not a multiple of 512 and the content is random, so data and block padding must
// carry through intact. The skipped README.md of the same size must be consumed without disturbing
// the next entry.
TEST_F(UnpackTest, LargeEntryArrivesWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  ASSERT_TRUE(unpack({{"model/README.md", big}, {"model/model.int8.onnx", big}}));
  EXPECT_EQ(read(target_ / "model.int8.onnx"), big);
}

// The unpack fails on a non-UTF-8 path, even though an earlier entry was valid.
TEST_F(UnpackTest, PathThatIsNotUtf8IsAnError) {
  const auto r = unpack({{"model/tokens.txt", "ok"}, {"model/\xFF\xFE.txt", "x"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos);
}

TEST_F(UnpackTest, OnlyTheFirstBzip2StreamIsRead) {
  // The first stream holds a tar without its end blocks, so the tar reader
  // would go on into the second stream's entry if it were decoded.
  std::string first = test::tar_bytes({{"model/tokens.txt", "one"}});
  // Dropping 1024 bytes removes the two zero blocks of 512 bytes that end a tar.
  first.resize(first.size() - 1024);
  const std::string second = test::tar_bytes({{"model/LICENSE", "two"}});
  ASSERT_TRUE(unpack(test::bzip2(first) + test::bzip2(second)));
  EXPECT_EQ(listing(target_), std::vector<std::string>{"tokens.txt"});
}

// Bytes after the first stream ends are ignored instead of failing the unpack.
TEST_F(UnpackTest, GarbageAfterTheStreamIsNotRead) {
  ASSERT_TRUE(unpack(test::tar_bz2({{"model/tokens.txt", "one"}}) + "not bzip2 at all"));
  EXPECT_EQ(read(target_ / "tokens.txt"), "one");
}

TEST_F(UnpackTest, SparseEntryIsRefused) {
  // 310 bytes of archive would otherwise make a 1 TiB file that counts as present.
  constexpr unsigned long long kTiB = 1ull << 40;
  // The sparse header claims a size of 2^40 bytes. The unpack is refused before any file is made
  // for it.
  const auto r = unpack(test::bzip2(test::gnu_sparse_tar("model/model.int8.onnx", "x", 0, kTiB)));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("sparse"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(target_ / "model.int8.onnx"));
}

// The bound sums bytes written for taken entries over the whole unpack. Exactly kBound passes and
// kBound+1 fails. Two 60,000-byte writes total 120,000 and fail, even when the second replaces the
// first file. A skipped README of kBound bytes adds nothing. A failure message includes the bound.
TEST_F(UnpackTest, WrittenBytesPastTheBoundStopTheUnpack) {
  constexpr std::uint64_t kBound = 100'000;
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    bool ok;
  };
  const Case cases[] = {
      {"one file at the bound", {{"m/tokens.txt", std::string(kBound, 'a')}}, true},
      {"one file past the bound", {{"m/tokens.txt", std::string(kBound + 1, 'a')}}, false},
      {"two files that pass it together",
       {{"m/tokens.txt", std::string(60'000, 'a')}, {"m/model.int8.onnx", std::string(60'000, 'b')}},
       false},
      {"a name written twice counts twice",
       {{"a/tokens.txt", std::string(60'000, 'a')}, {"b/tokens.txt", std::string(60'000, 'b')}},
       false},
      {"entries that are not taken do not count",
       {{"m/README.md", std::string(kBound, 'r')}, {"m/tokens.txt", std::string(kBound, 'a')}},
       true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty target.
    fs::remove_all(target_);
    fs::create_directories(target_);
    write(archive_, test::tar_bz2(c.entries));
    const auto r = unpack_archive(archive_, target_, kEnFiles, kBound);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? "" : r.error());
    if (!r) {
      EXPECT_NE(r.error().find(std::to_string(kBound)), std::string::npos) << r.error();
    }
  }
}

// One archive that must fail. bytes builds it, and error_part is text the error must contain. An
// empty error_part accepts any non-empty message.
struct BadArchive {
  const char* name;
  std::string (*bytes)();
  const char* error_part;
};

const BadArchive kBadArchives[] = {
    {"empty_file", [] { return std::string(); }, "bzip2"},
    {"truncated_stream",
     [] {
       std::string big(200'000, '\0');
       std::mt19937 rng(3);
       for (auto& c : big) c = static_cast<char>(rng());
       // Random content barely compresses, so keeping half the compressed stream cuts it inside
       // the data.
       auto s = test::tar_bz2({{"model/tokens.txt", big}});
       return s.substr(0, s.size() / 2);
     },
     "bzip2"},
    {"cut_before_the_end_mark",
     [] {
       auto s = test::tar_bz2({{"model/tokens.txt", "short"}});
       // Dropping the last four bytes cuts the stream's closing bytes, so the decompressor never
       // sees a complete stream.
       return s.substr(0, s.size() - 4);
     },
     "bzip2"},
    {"not_bzip2", [] { return std::string(600, 'x'); }, "bzip2"},
    {"tar_cut_inside_an_entry",
     [] {
       auto t = test::tar_bytes({{"model/tokens.txt", std::string(5000, 'a')}});
       // 2048 bytes hold the 512-byte header and only 1536 of the 5000 data bytes. The bzip2
       // stream is whole, so the failure comes from the tar reader.
       return test::bzip2(t.substr(0, 2048));
     },
     ""},
};

// Reuses UnpackTest's folders, with one BadArchive per instance.
class BadArchiveTest : public UnpackTest, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(BadArchiveTest, FailsWithTheReadersText) {
  const auto r = unpack(GetParam().bytes());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_NE(r.error().find(GetParam().error_part), std::string::npos) << r.error();
}

// Each instance is named after its case's name.
INSTANTIATE_TEST_SUITE_P(Cases, BadArchiveTest, ::testing::ValuesIn(kBadArchives),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing archive file is an error, not an empty unpack.
TEST_F(UnpackTest, MissingArchiveIsAnError) {
  EXPECT_FALSE(unpack_archive(dir_.path() / "absent.tar.bz2", target_, kEnFiles));
}

}  // namespace
}  // namespace auro
