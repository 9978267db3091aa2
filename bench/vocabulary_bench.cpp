// Building and applying the vocabulary matcher for small, large and very large vocabularies;
// searching the vocabulary window's list as the user types, with and without the Tk window.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/tk/tk_main_loop.h"
#include "text/tk/tk_vocabulary_window.h"
#include "text/vocabulary_matcher.h"
#include "text/vocabulary_window.h"

namespace sonavel {
namespace {

// A dictated note of about 200 words with a few spoken forms, a command line and an address.
const std::string kTranscript =
    "Okay so quick update for the team. I talked to mick allister this morning about the "
    "open a i integration and he thinks we should ship the new onboarding flow before the "
    "end of the sprint. The main blocker is still the cube control rollout, which depends on "
    "the post gres migration that sara finished on Tuesday. Please double check the numbers "
    "in the quarterly report before you send it to the board, especially the churn figures "
    "for the enterprise tier.\n"
    "Also mac allister asked whether we can move the design review to Thursday afternoon. "
    "I said yes as long as the a p i documentation is ready, and the staging cluster is "
    "healthy again.\n"
    "git checkout -b feature/onboarding-flow\n"
    "The dashboard lives at https://example.com/dash and the notes are in ./docs/plan.md "
    "for anyone who wants the details. Send questions to ops@example.com or ping me on the "
    "usual channel. One more thing: the type script build still prints a warning about "
    "unused imports, nothing serious, but let us clean it up when there is time. Thanks "
    "everyone, talk soon, and remember the retro on Friday.";

// Deterministic pseudo-words so every entry is distinct and most never match.
std::string pseudo_word(size_t n) {
  static const char* const syllables[] = {"ka", "zo",  "ri",  "ven", "tul", "mar", "qui", "dex",
                                          "lo", "sen", "bra", "tho", "nix", "pel", "gor", "wy"};
  std::string word;
  do {
    word += syllables[n % 16];
    n /= 16;
  } while (n);
  return word;
}

std::vector<VocabularyEntry> vocabulary(size_t count, bool with_hits = true) {
  std::vector<VocabularyEntry> entries;
  if (with_hits)
    entries = {
        VocabularyEntry("id-mcallister", "McAllister", {"mick allister", "mac allister"}),
        VocabularyEntry("id-openai", "OpenAI", {"open a i"}),
        VocabularyEntry("id-api", "API", {"a p i"}),
        VocabularyEntry("id-postgres", "PostgreSQL", {"post gres"}),
        VocabularyEntry("id-kubectl", "kubectl", {"cube control"}),
        VocabularyEntry("id-typescript", "TypeScript", {"type script"}),
    };
  for (size_t i = with_hits ? entries.size() : 0; entries.size() < count; ++i) {
    std::string a = pseudo_word(i * 7 + 3), b = pseudo_word(i);
    std::string preferred = a + b;
    preferred[0] = static_cast<char>(preferred[0] - 'a' + 'A');
    entries.emplace_back("id-" + std::to_string(i), preferred,
                         std::vector<std::string>{a + " " + b, a + " " + b + " " + a});
  }
  if (entries.size() > count) entries.resize(count, entries.front());
  return entries;
}

void BM_Compile(benchmark::State& state) {
  auto entries = vocabulary(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(VocabularyMatcher(entries));
}
BENCHMARK(BM_Compile)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Apply(benchmark::State& state) {
  VocabularyMatcher matcher(vocabulary(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(matcher.apply(kTranscript));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTranscript.size()));
}
BENCHMARK(BM_Apply)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Nothing in the transcript matches: the scan alone, without the protection rules.
void BM_ScanWithoutMatches(benchmark::State& state) {
  VocabularyMatcher matcher(vocabulary(static_cast<size_t>(state.range(0)), false));
  for (auto _ : state) benchmark::DoNotOptimize(matcher.apply(kTranscript));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTranscript.size()));
}
BENCHMARK(BM_ScanWithoutMatches)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The workload the matcher is meant for: 5,000 entries of three spoken forms each.
std::vector<VocabularyEntry> three_form_vocabulary(size_t count) {
  std::vector<VocabularyEntry> entries = vocabulary(count);
  for (auto& entry : entries) {
    std::vector<std::string> forms = entry.spoken_forms();
    while (forms.size() < 3) forms.push_back(forms.front() + " " + std::to_string(forms.size()));
    entry = VocabularyEntry(entry.id(), entry.preferred(), forms);
  }
  return entries;
}

// About 2,000 characters of dictation.
std::string transcript_of(size_t length) {
  std::string text;
  while (text.size() < length) text += kTranscript + std::string(" ");
  text.resize(length);
  return text;
}

void BM_Build5000x3(benchmark::State& state) {
  auto entries = three_form_vocabulary(5000);
  for (auto _ : state) benchmark::DoNotOptimize(VocabularyMatcher(entries));
}
BENCHMARK(BM_Build5000x3)->Unit(benchmark::kMillisecond);

// 2,000 characters against 20 and against 5,000 entries.
void BM_Apply2000(benchmark::State& state) {
  VocabularyMatcher matcher(three_form_vocabulary(static_cast<size_t>(state.range(0))));
  const std::string text = transcript_of(2000);
  for (auto _ : state) benchmark::DoNotOptimize(matcher.apply(text));
}
BENCHMARK(BM_Apply2000)->Arg(20)->Arg(5000)->Unit(benchmark::kMicrosecond);

// 20,000 characters built to make backtracking protection rules quadratic, with one match so
// the rules run at all.
const char* const kAdversarialUnits[] = {"a.", "a-", "(", "a(", "a@", "@a.", " (", "a ", "-"};

void BM_Adversarial20000(benchmark::State& state) {
  VocabularyMatcher matcher(three_form_vocabulary(20));
  std::string unit = kAdversarialUnits[state.range(0)];
  std::string text = "mick allister ";
  while (text.size() < 20000) text += unit;
  state.SetLabel("\"" + unit + "\" repeated");
  for (auto _ : state) benchmark::DoNotOptimize(matcher.apply(text));
}
BENCHMARK(BM_Adversarial20000)
    ->DenseRange(0, std::size(kAdversarialUnits) - 1)
    ->Unit(benchmark::kMillisecond);

// The keystrokes of typing a query that narrows 20,000 entries to a few, then deleting it
// again: each search is one keystroke.
const std::vector<std::string> kTyping = {"k", "ka", "kaz", "kazo", "kazor", "kazo", "kaz", "ka",
                                          "k", "",   "Mc",  "McA",  "Mc",    "M",    ""};

// A data folder with a vocabulary file of `count` entries, removed afterwards.
class VocabularyFolder {
 public:
  explicit VocabularyFolder(size_t count) {
    char pattern[] = "/tmp/sonavel-vocabulary-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    VocabularyStore(file()).save(three_form_vocabulary(count));
  }
  ~VocabularyFolder() { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "vocabulary.json"; }

 private:
  std::filesystem::path dir_;
};

void type_queries(benchmark::State& state, VocabularyWindowController& controller,
                  const std::function<void()>& settle = {}) {
  size_t i = 0;
  for (auto _ : state) {
    controller.search(kTyping[i++ % kTyping.size()]);
    if (settle) settle();
  }
  state.SetLabel("per keystroke");
}

// The window's logic alone: filtering and the listing it would show.
void BM_SearchKeystroke(benchmark::State& state) {
  VocabularyFolder folder(static_cast<size_t>(state.range(0)));
  VocabularyWindowController controller{VocabularyStore(folder.file())};
  type_queries(state, controller);
}
BENCHMARK(BM_SearchKeystroke)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same in the Tk window on the X display, until Tk has drawn the list.
void BM_SearchKeystrokeInWindow(benchmark::State& state) {
  std::unique_ptr<TkMainLoop> loop;
  if (std::getenv("DISPLAY")) loop = TkMainLoop::create();
  if (!loop) {
    state.SkipWithError("no X display for Tk");
    return;
  }
  VocabularyFolder folder(static_cast<size_t>(state.range(0)));
  VocabularyWindowController controller(VocabularyStore(folder.file()), {},
                                        tk_vocabulary_toolkit(loop->interp()));
  controller.show();
  auto settle = [&] {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
  };
  settle();
  type_queries(state, controller, settle);
  controller.close();
}
BENCHMARK(BM_SearchKeystrokeInWindow)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sonavel
