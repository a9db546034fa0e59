/*
 * Exercises the listening dictionary from its JSON file up to the edits and listings built on it.
 * Most tests start with fresh_dictionary, which points the process-wide dictionary at a new file;
 * edits then load, change and save that file, and the tests read it back directly or through the
 * cached load. Because the path and the cache belong to the process, the uninitialised state needs
 * a process of its own. The last tests run edits from several threads and from two processes to
 * show that no acknowledged name is lost.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dictation/apply.h"
#include "dictation/context_names.h"
#include "dictation/dictionary.h"
#include "support/test_env.h"

using namespace vorda::dictation;
namespace fs = std::filesystem;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

namespace {

// The exact bytes of a new file: two-space indent, empty lists on one line and no line feed at the
// end.
const char* kDefault =
    "{\n  \"vocabulary\": [],\n  \"replacements\": [],\n  \"phrases\": [],\n  \"shipped_cleared\": true\n}";

// A dictionary file in a fresh data folder, set up as the process's dictionary.
fs::path fresh_dictionary(const std::string& content = "") {
  // With empty content no file is written here, so init_dictionary meets a missing file and has to
  // create the default itself.
  fs::path path = fresh_dir("dict") / "data" / "listening-dictionary.json";
  if (!content.empty()) write_file(path, content);
  init_dictionary(path);
  return path;
}

TEST(Dictionary, FirstStartWritesTheDefaultFile) {
  ASSERT_EQ(std::string(kDefault).size(), 88u);
  fs::path path = fresh_dictionary();
  EXPECT_EQ(read_file(path), kDefault);
  EXPECT_EQ(dict_file_to_json(DictFile{{}, {}, {}, true}), kDefault);
  EXPECT_EQ(dictionary_path().value(), path);
}

TEST(Dictionary, PrettyWriterAndReader) {
  DictFile d{{"Anna", "Q\"x"}, {{"teh", "the"}}, {{"new york", "New York"}, {"a", "b"}}, false};
  std::string text = dict_file_to_json(d);
  // The written layout is compared byte for byte, including the order of the keys and the escaped
  // quote in the second name.
  EXPECT_EQ(text,
            "{\n  \"vocabulary\": [\n    \"Anna\",\n    \"Q\\\"x\"\n  ],\n  \"replacements\": [\n    {\n      \"from\": "
            "\"teh\",\n      \"to\": \"the\"\n    }\n  ],\n  \"phrases\": [\n    {\n      \"from\": \"new york\",\n      "
            "\"to\": \"New York\"\n    },\n    {\n      \"from\": \"a\",\n      \"to\": \"b\"\n    }\n  ],\n  "
            "\"shipped_cleared\": false\n}");
  fs::path p = fresh_dir() / "d.json";
  write_file(p, text);
  EXPECT_EQ(read_dict_file(p), d);
  // Keys in any order, unknown keys ignored, missing keys defaulted.
  write_file(p, R"({"extra": 1, "phrases": [{"to": "B", "from": "b"}]})");
  EXPECT_EQ(read_dict_file(p), (DictFile{{}, {}, {{"b", "B"}}, false}));
  // Every failure reads as an empty dictionary.
  for (const char* bad : {R"({"replacements": [{"from": "x"}]})", R"({"vocabulary": [], "vocabulary": []})",
                          R"({"vocabulary": []} x)", "not json", "{\"vocabulary\": [\"\xFF\"]}"}) {
    // The bad texts are, in turn, a pair without its "to", a repeated key, text after the closing
    // brace, no JSON at all, and a byte that is not valid UTF-8. One bad entry discards the whole
    // file, not just that entry.
    write_file(p, bad);
    EXPECT_EQ(read_dict_file(p), DictFile{}) << bad;
  }
  EXPECT_EQ(read_dict_file(fresh_dir() / "missing.json"), DictFile{});
}

TEST(Dictionary, ShippedEntriesAreClearedOnce) {
  DictFile d{{"Vorda", "Vordas", "anna"}, {{"vorda", "VORDA"}, {"vorda", "other"}}, {{"FENLOW", "fenlow"}}, false};
  // Names match whole and in any case, so "Vorda" goes and "Vordas" stays. A pair goes only if
  // both sides match: "vorda" to "VORDA" is removed, while "vorda" to "other" is the user's own
  // and is kept. The same pair list is applied to the phrases, where "FENLOW" to "fenlow" matches.
  clear_shipped_entries(d, {"vorda"}, {{"Vorda", "Vorda"}, {"fenlow", "Fenlow"}});
  EXPECT_EQ(d, (DictFile{{"Vordas", "anna"}, {{"vorda", "other"}}, {}, true}));

  // A file without the key is rewritten with it set; a cleared file is left alone.
  fs::path path = fresh_dictionary(R"({"vocabulary": ["Anna"]})");
  EXPECT_EQ(read_dict_file(path), (DictFile{{"Anna"}, {}, {}, true}));
  // Written compactly on purpose: a rewrite would come out in the indented layout, so equal bytes
  // prove that the file was not touched.
  std::string cleared = R"({"vocabulary":["Bo"],"shipped_cleared":true})";
  path = fresh_dictionary(cleared);
  EXPECT_EQ(read_file(path), cleared);
}

TEST(Dictionary, AnUnreadableFileIsNeverWrittenOver) {
  const std::string corrupt = "{\"vocabulary\": [\"Anna\"";
  fs::path path = fresh_dictionary(corrupt);
  EXPECT_EQ(read_file(path), corrupt);
  // Loading answers an empty dictionary, but an edit must not build on that: saving one new name
  // on top of it would replace all that the damaged file still holds.
  EXPECT_EQ(load_dictionary(), DictFile{});
  auto a = learn_dictionary_name("Bob");
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("could not be read"), std::string::npos) << a.error();
  EXPECT_FALSE(learn_correction("teh", "the").ok());
  // An empty written text asks to forget, and that path has to refuse a damaged file as well.
  EXPECT_FALSE(learn_correction("teh", "").ok());
  EXPECT_FALSE(remove_dictionary_name("Anna").ok());
  EXPECT_EQ(read_file(path), corrupt);
}

TEST(Dictionary, LearnAndRemoveNames) {
  fs::path path = fresh_dictionary();
  EXPECT_EQ(learn_dictionary_name(" Anna ").value(), true);
  EXPECT_EQ(learn_dictionary_name("anna").value(), false);
  EXPECT_EQ(load_dictionary().vocabulary, std::vector<std::string>{"Anna"});  // seen at once
  // The limit is inclusive: 80 bytes are learned and 81 are refused.
  EXPECT_EQ(learn_dictionary_name(std::string(80, 'x')).value(), true);
  EXPECT_EQ(learn_dictionary_name(std::string(81, 'x')).error(), "Keep dictionary names under 80 characters.");
  std::string two_byte;
  // 41 letters of two bytes each make 82 bytes, which shows that the limit counts UTF-8 bytes and
  // not characters.
  for (int i = 0; i < 41; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(learn_dictionary_name(two_byte).error(), "Keep dictionary names under 80 characters.");
  EXPECT_EQ(learn_dictionary_name("http://x").error(), "Don't learn URLs as dictionary names.");
  EXPECT_EQ(learn_dictionary_name("see ftp://host").error(), "Don't learn URLs as dictionary names.");
  // A bare host name has no "://", so it passes as a name.
  EXPECT_EQ(learn_dictionary_name("example.com").value(), true);
  EXPECT_EQ(learn_dictionary_name("  ").error(), "Add a name or term.");
  EXPECT_EQ(learn_dictionary_name("****").value(), true);  // names are not tested for blocked-out text

  EXPECT_EQ(remove_dictionary_name(" ANNA").value(), true);
  EXPECT_EQ(remove_dictionary_name("anna").value(), false);
  // Removing an empty name answers false, as for a name that is not there, whereas learning a
  // blank one is an error.
  EXPECT_EQ(remove_dictionary_name("").value(), false);
  auto d = read_dict_file(path);
  // The names left keep the order in which they were learned.
  EXPECT_EQ(d.vocabulary, (std::vector<std::string>{std::string(80, 'x'), "example.com", "****"}));
  EXPECT_TRUE(d.shipped_cleared);
}

TEST(Dictionary, LearnAndForgetCorrections) {
  fs::path path = fresh_dictionary();
  EXPECT_EQ(learn_correction("teh", "the").value(), true);
  EXPECT_EQ(learn_correction("teh", "the").value(), false);
  // The heard text is matched in any case, so this changes the written form of the existing pair
  // and keeps its "teh"; no second pair is added.
  EXPECT_EQ(learn_correction("TEH", "The").value(), true);
  auto d = read_dict_file(path);
  EXPECT_EQ(d.replacements, (std::vector<Pair>{{"teh", "The"}}));
  EXPECT_EQ(d.vocabulary, std::vector<std::string>{"the"});  // the written form once only
  EXPECT_EQ(learn_correction("****", "x").error(), "Don't learn blocked-out text as a dictionary replacement.");
  // A single asterisk is below the two marks that count as blocked-out text.
  EXPECT_EQ(learn_correction("*", "x").value(), true);
  EXPECT_EQ(learn_correction("a", "https://x").error(), "Don't learn URLs as dictionary replacements.");
  EXPECT_EQ(learn_correction(" ", "x").error(), "Add what vorda heard and what it should write.");
  EXPECT_EQ(learn_correction(std::string(121, 'h'), "x").error(), "Keep dictionary corrections under 120 characters.");

  // Forgetting: an empty written text, or the heard text again in another case.
  DictFile with_phrase = read_dict_file(path);
  // Puts the same heard text among the phrases, in another case and with another written form, to
  // show that forgetting clears both lists whatever was written.
  with_phrase.phrases.push_back({"Teh", "thee"});
  ASSERT_TRUE(save_dictionary(path, with_phrase).ok());
  EXPECT_EQ(learn_correction("teh", "").value(), true);
  d = read_dict_file(path);
  EXPECT_EQ(d.replacements, (std::vector<Pair>{{"*", "x"}}));
  EXPECT_TRUE(d.phrases.empty());
  // The two texts differ only in case, so this is a request to forget; the pair is already gone,
  // hence false.
  EXPECT_EQ(learn_correction("teh", "TEH").value(), false);
}

// Runs in a fresh copy of the test program (threadsafe death-test style), where no dictionary
// was initialised yet.
TEST(DictionaryDeathTest, BeforeInitialisation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child would not reach the parent, so the checks are joined into one
  // condition and reported through the exit code. The last one shows that text still gets its
  // white space collapsed when there is no dictionary.
  EXPECT_EXIT(
      {
        bool ok = !dictionary_path().ok() && dictionary_path().error() == "Listening dictionary is not initialized." &&
                  learn_dictionary_name("Anna").error() == kNotInitialized &&
                  remove_dictionary_name("Anna").error() == kNotInitialized &&
                  learn_correction("teh", "the").error() == kNotInitialized &&
                  // the length test answers even before the initialisation test
                  learn_correction(std::string(121, 'h'), "x").error() ==
                      "Keep dictionary corrections under 120 characters." &&
                  learn_dictionary_name("http://x").error() == "Don't learn URLs as dictionary names." &&
                  load_dictionary() == DictFile{} && apply_dictionary("  a \t b ") == "a b";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Dictionary, Listings) {
  fs::path path = fresh_dictionary();
  DictFile d{{"anna", " zed ", "", "Bob"}, {{"ana", "Anna"}, {"b", "bob"}, {"Mx", "Mixer"}},
             {{"ANA", "Hannah"}, {"c", "Carl"}}, true};
  ASSERT_TRUE(save_dictionary(path, d).ok());
  // The list joins the vocabulary with the written side of replacements and phrases, trimmed,
  // without blanks, and sorted ignoring case. Of names that differ only in case the vocabulary's
  // spelling wins: "anna" over "Anna" and "Bob" over "bob".
  EXPECT_EQ(list_dictionary_names(), (std::vector<std::string>{"anna", "Bob", "Carl", "Hannah", "Mixer", "zed"}));
  // Replacements come before phrases when the heard text is the same in any case, so "ana" to
  // "Anna" hides "ANA" to "Hannah".
  EXPECT_EQ(list_dictionary_corrections(), (std::vector<Pair>{{"ana", "Anna"}, {"b", "bob"}, {"c", "Carl"}, {"Mx", "Mixer"}}));
}

TEST(Dictionary, TextTests) {
  EXPECT_TRUE(looks_like_url(" HTTPS://x "));
  // The scheme need not be a known one; "://" after a single letter is enough.
  EXPECT_TRUE(looks_like_url("a://b"));
  EXPECT_TRUE(looks_like_url("open LOCALHOST now"));
  EXPECT_FALSE(looks_like_url("example.com"));
  EXPECT_FALSE(looks_like_url("   "));
  EXPECT_TRUE(is_blocked_out(" ** "));
  EXPECT_TRUE(is_blocked_out("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"));  // bullets
  EXPECT_TRUE(is_blocked_out("\xC2\xB7\xE2\x96\x88\xE2\x96\xA0\xE2\x96\xAA\xE2\x97\x8B\xE2\x97\x8F\xE2\x97\xA6"));
  EXPECT_FALSE(is_blocked_out("*"));
  EXPECT_FALSE(is_blocked_out("**a"));
  // Outer spaces are trimmed, but a space between the marks means the text is not blocked out.
  EXPECT_FALSE(is_blocked_out("* *"));
  EXPECT_TRUE(is_filler_word("The"));
  EXPECT_TRUE(is_filler_word("YOU"));
  // This test does not trim, so callers have to pass the bare word.
  EXPECT_FALSE(is_filler_word(" the"));
  EXPECT_FALSE(is_filler_word("then"));
  EXPECT_EQ(word_key("Anna,"), "anna");
  EXPECT_EQ(word_key("\"Don't!\""), "don't");
  // Apostrophes count as part of the word even at its ends, unlike the double quotes and the
  // exclamation mark above.
  EXPECT_EQ(word_key("'quoted'"), "'quoted'");
  EXPECT_EQ(word_key("-"), "");
  // Lower-casing here goes beyond ASCII: the accented capitals are folded too.
  EXPECT_EQ(word_key("\xC3\x89T\xC3\x89."), "\xC3\xA9t\xC3\xA9");
}

TEST(Dictionary, SaveKeepsTheModeAndLeavesNoTemporaryFile) {
  fs::path path = fresh_dictionary();
  ::chmod(path.c_str(), 0600);
  // The edit saves the file after its mode was narrowed, so the mode read below is the one the
  // save left behind.
  ASSERT_TRUE(learn_dictionary_name("Anna").value());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The dictionary and the lock file its edits share with other processes; no temporary file.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    if (e.is_regular_file()) files.insert(e.path().filename().string());
  // The lock file stays after the edit; the set would also show any other regular file left in the
  // folder.
  EXPECT_EQ(files, (std::set<std::string>{"listening-dictionary.json", "listening-dictionary.json.lock"}));
  // A save into a folder that does not exist fails with the system's text.
  auto s = save_dictionary(path.parent_path() / "nope" / "d.json", DictFile{});
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
}

TEST(Dictionary, CacheServesCopiesForTwoSeconds) {
  fs::path path = fresh_dictionary();
  ASSERT_TRUE(learn_dictionary_name("Anna").value());
  // Fills the cache with the one-name copy that the outside edit below has to outlive.
  EXPECT_EQ(load_dictionary().vocabulary.size(), 1u);
  // An outside edit within the same second keeps the file's modification second: the cached
  // copy may be served for up to 2 whole seconds, and never after that.
  struct stat st {};
  ::stat(path.c_str(), &st);
  write_file(path, R"({"vocabulary":["Anna","Bob"],"shipped_cleared":true})");
  // Puts both old times back, access first and modification second as utimensat expects, so the
  // modification time cannot give the edit away.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  // Counted in whole seconds, an age of 2.9 s is still 2, so the wait goes past 3 s to be clear of
  // the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_EQ(load_dictionary().vocabulary.size(), 2u);
}

}  // namespace

namespace {

// Edits of one process never lose each other's changes: every load-change-save holds one lock.
TEST(Dictionary, ConcurrentEditsLoseNothing) {
  fs::path path = fresh_dictionary();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The numbers run 0 to 24, 100 to 124, 200 to 224 and 300 to 324. No name occurs twice, so
      // each call must answer true.
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(learn_dictionary_name("name" + std::to_string(t * 100 + i)).value());
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_dict_file(path).vocabulary.size(), 100u);
}

// Nor do two processes' edits (the desktop and `vorda --mcp`, say): every name a call
// acknowledged is in the file afterwards.
TEST(Dictionary, TwoProcessesEditingAtOnceLoseNothing) {
  fs::path path = fresh_dictionary();
  // The pipe is a starting gate: nothing is ever written to it, and the readers wake at end of
  // file. For that every write end must be closed, so each child first closes the copy it
  // inherited; otherwise it would wait on itself.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> writers;
  for (int p = 0; p < 2; ++p) {
    // The children inherit the dictionary path set above, so both edit the same file.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)::read(go[0], &c, 1);  // both start when the test closes the pipe
      int acknowledged = 0;
      for (int i = 0; i < 100; ++i) {
        auto learned = learn_dictionary_name("writer" + std::to_string(p) + "name" + std::to_string(i));
        // Counts only calls that succeeded and added a name; the result is read only once ok()
        // holds.
        acknowledged += learned.ok() && *learned;
      }
      ::_exit(acknowledged == 100 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  // Both writers must have ended before the file is read. The exit status carries their verdict,
  // as expectations in a child are not seen here.
  for (pid_t pid : writers) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer had a name refused: " << status;
  }
  // Reads the file itself, because this process's cached copy could predate the children's edits.
  const auto names = read_dict_file(path).vocabulary;
  std::vector<std::string> lost;
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < 100; ++i) {
      const std::string name = "writer" + std::to_string(p) + "name" + std::to_string(i);
      if (std::find(names.begin(), names.end(), name) == names.end()) lost.push_back(name);
    }
  EXPECT_EQ(lost.size(), 0u) << "acknowledged, then lost, e.g. " << (lost.empty() ? "" : lost.front());
  // The loop above finds missing names; the total also rules out repeated or stray ones.
  EXPECT_EQ(names.size(), 200u);
}

}  // namespace
