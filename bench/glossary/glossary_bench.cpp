// Time of the glossary's share of one local translation: selecting and
// compiling the glossary, then the passes before and after the model. The
// model itself is replaced by a fixed answer holding the markers.
//
//   build/bench/glossary/glossary_bench
#include <benchmark/benchmark.h>

#include <string>

#include "glossary/glossary_apply.h"
#include "glossary/glossary_compile.h"

namespace {

struct Phrase {
  const char* lang;
  const char* game;
  const char* text;          // what the speech recogniser gave
  const char* model_output;  // what a model might answer for the prepared text
};

const Phrase kEnAll = {"en", "all", "My ping is so high, push mid and smoke mid now, we are throwing",
                       "Мой ZQ1 - очень высокий, ZQ2 и ЗК3 сейчас, мы проигрываем выигранную игру"};
const Phrase kRu = {"ru", "all", "Пинг высокий, рашим мид, у керри ультимейт на КД",
                    "ZQ1 is high, attack fast together ZQ2, ZQ3 has ZQ4 on ZQ5, ultimate ability"};

std::string glossary_path(const Phrase& p) {
  auto glossary = auro::glossary_for(p.lang, p.game);
  if (auto answer = auro::lookup_call(*glossary, p.text)) return std::string(*answer);
  auto prepared = auro::apply_terms_and_pre(*glossary, p.text);
  benchmark::DoNotOptimize(prepared.text);
  return auro::apply_fixes(*glossary, auro::restore_terms(p.model_output, prepared.placeholders));
}

std::string passes_only(const auro::Glossary& glossary, const Phrase& p) {
  if (auto answer = auro::lookup_call(glossary, p.text)) return std::string(*answer);
  auto prepared = auro::apply_terms_and_pre(glossary, p.text);
  benchmark::DoNotOptimize(prepared.text);
  return auro::apply_fixes(glossary, auro::restore_terms(p.model_output, prepared.placeholders));
}

// Select, compile and apply, as every locally translated phrase does.
void BM_GlossaryPath(benchmark::State& state, const Phrase* p) {
  benchmark::DoNotOptimize(glossary_path(*p));  // reads the built-in document outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(glossary_path(*p));
}

// The passes alone, with the glossary built beforehand.
void BM_GlossaryPasses(benchmark::State& state, const Phrase* p) {
  auto glossary = auro::glossary_for(p->lang, p->game);
  for (auto _ : state) benchmark::DoNotOptimize(passes_only(*glossary, *p));
}

BENCHMARK_CAPTURE(BM_GlossaryPath, en_all, &kEnAll)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GlossaryPath, ru, &kRu)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GlossaryPasses, en_all, &kEnAll)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GlossaryPasses, ru, &kRu)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
