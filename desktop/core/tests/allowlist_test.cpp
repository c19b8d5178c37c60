/*
 * Tests the allow-list file functions against a fresh temporary folder per test. They cover path
 * choice, the exact text written, which inputs read as empty, and ASCII-only case matching. They
 * also cover appending without duplicates, missing folders, system errors, and whether a reader
 * racing repeated saves ever sees a partial file. The fixture names the folder after the random
 * seed and test name and removes it before and after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "nudo/allowlist.h"
#include "nudo/records.h"

namespace nudo {
namespace {

namespace fs = std::filesystem;

class AllowListStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing first clears anything left by an earlier run under the same folder name.
    dir_ = fs::temp_directory_path() /
           ("nudo-allowlist-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "allowlist.json"; }
  // Binary mode keeps the bytes exact, with no newline translation altering the file under test.
  void write(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(AllowListStore, PathIsInTheConfigurationDirectoryOrHere) {
  EXPECT_EQ(allowlist_path(fs::path("/home/u/.config/app.nudo")),
            fs::path("/home/u/.config/app.nudo/allowlist.json"));
  // Without a configuration folder the file lives in the working directory.
  EXPECT_EQ(allowlist_path(std::nullopt), fs::path("./allowlist.json"));
}

TEST_F(AllowListStore, WritesTheExactForm) {
  ASSERT_TRUE(save_allowlist({}, file()));
  // Two-space indent and no trailing newline are part of the expected form.
  EXPECT_EQ(read(), "{\n  \"processes\": []\n}");

  const std::vector<std::string> names = {"zenity", "Caf\xC3\xA9.exe", "quote\"back\\slash",
                                          "tab\tnl\nbell\x07"};
  ASSERT_TRUE(save_allowlist(names, file()));
  EXPECT_EQ(read(),
            "{\n  \"processes\": [\n"
            "    \"zenity\",\n"
            "    \"Caf\xC3\xA9.exe\",\n"
            "    \"quote\\\"back\\\\slash\",\n"
            "    \"tab\\tnl\\nbell\\u0007\"\n"
            "  ]\n}");
  EXPECT_EQ(load_allowlist(file()), names);
}

TEST_F(AllowListStore, UnreadableOrMalformedFilesReadAsEmpty) {
  EXPECT_TRUE(load_allowlist(file()).empty());  // no file
  // Each input fails for a different reason: byte-order mark, trailing comma, repeated key, a
  // number in the list, trailing text, invalid UTF-8, the wrong key and truncation.
  for (const std::string bytes :
       {"\xEF\xBB\xBF{\"processes\":[\"a\"]}", "{\"processes\":[\"a\",]}",
        "{\"processes\":[\"a\"],\"processes\":[\"b\"]}", "{\"processes\":[\"a\",7]}",
        "{\"processes\":[\"a\"]}trailing", "{\"processes\":[\"\xFF\"]}", "{\"names\":[\"a\"]}",
        "{\"processes\":[\"a\""}) {
    write(bytes);
    EXPECT_TRUE(load_allowlist(file()).empty()) << bytes;
  }
  fs::remove(file());
  // A folder at the file's path must also read as empty rather than fail.
  fs::create_directories(file());  // a directory where the file should be
  EXPECT_TRUE(load_allowlist(file()).empty());
}

TEST_F(AllowListStore, ReadsHandWrittenFilesAndDropsUnknownKeysOnSave) {
  // The bare wrapper array is accepted, and saving drops "version" and "extra".
  write("[[\"gedit\"]]");
  EXPECT_EQ(load_allowlist(file()), std::vector<std::string>{"gedit"});
  write("{\"version\": 3, \"processes\": [\"gedit\"], \"extra\": {\"processes\": 1}}");
  ASSERT_TRUE(allow_process("gedit", file()));
  EXPECT_EQ(read(), "{\n  \"processes\": [\n    \"gedit\"\n  ]\n}");
}

TEST_F(AllowListStore, MatchesAsciiCaseOnly) {
  const std::vector<std::string> list = {"Code.exe",
                                         "\xC3\x89"
                                         "diteur",
                                         "spaced "};
  // Only ASCII letters fold: É and é differ, yet DITEUR matches diteur, and trailing spaces count.
  EXPECT_TRUE(allowlist_contains(list, "code.EXE"));
  EXPECT_FALSE(allowlist_contains(list,
                                  "\xC3\xA9"
                                  "diteur"));  // É vs é: not folded
  EXPECT_TRUE(allowlist_contains(list,
                                 "\xC3\x89"
                                 "DITEUR"));
  EXPECT_FALSE(allowlist_contains(list, "spaced"));
  EXPECT_FALSE(allowlist_contains(list, "Code.exe "));
  EXPECT_FALSE(allowlist_contains({}, "unknown"));
}

TEST_F(AllowListStore, AllowProcessAppendsOnceAndAlwaysRewrites) {
  ASSERT_TRUE(allow_process("zenity", file()));
  // ZENITY matches the stored zenity, so nothing is appended and the first spelling stays.
  ASSERT_TRUE(allow_process("ZENITY", file()));
  EXPECT_EQ(load_allowlist(file()), std::vector<std::string>{"zenity"});

  write("{\"processes\": [\"zenity\"]}");  // readable but not in the written form
  // Even with the name already present, the file is rewritten in the written form.
  ASSERT_TRUE(allow_process("Zenity", file()));
  EXPECT_EQ(read(), allowlist_file_text({"zenity"}));

  write("not json");
  // An unreadable file counts as empty, so allowing replaces it with a one-name list.
  ASSERT_TRUE(allow_process("gedit", file()));
  EXPECT_EQ(load_allowlist(file()), std::vector<std::string>{"gedit"});
}

TEST_F(AllowListStore, CreatesMissingDirectoriesAndReportsTheSystemError) {
  const fs::path nested = dir_ / "a" / "b" / "allowlist.json";
  EXPECT_TRUE(load_allowlist(nested).empty());
  ASSERT_TRUE(save_allowlist({"x"}, nested));
  EXPECT_EQ(load_allowlist(nested), std::vector<std::string>{"x"});

  write("a file, not a folder");
  // A path through a regular file fails, and the status carries the system's error text.
  const Status blocked = save_allowlist({"x"}, file() / "allowlist.json");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.message().find("Not a directory"), std::string::npos) << blocked.message();

  fs::remove(file());
  fs::create_directories(file());  // the target itself is a folder: the rename fails
  const Status replaced = save_allowlist({"x"}, file());
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.message().empty());
  // A failed replace must leave no temporary file behind in the folder.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
  }
}

// A reader racing a writer sees either the old list or the new one, never a partial file.
TEST_F(AllowListStore, ConcurrentReadersNeverSeeAPartialFile) {
  std::vector<std::string> small = {"a"}, large;
  // Two thousand names make the file large enough that reads overlapping a write are likely.
  for (int i = 0; i < 2000; ++i) large.push_back("application-number-" + std::to_string(i));
  ASSERT_TRUE(save_allowlist(small, file()));

  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      const auto list = load_allowlist(file());
      if (list != small && list != large) ++bad_reads;
      ++reads;
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Alternating lists makes every save replace the file with different content.
    ASSERT_TRUE(save_allowlist(i % 2 ? small : large, file()));
  }
  done = true;
  reader.join();
  // At least one read must have happened for a zero bad-read count to mean anything.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
}

}  // namespace
}  // namespace nudo
