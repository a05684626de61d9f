// Parsing and writing of a large stored document (about 1 MB of nested records).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace bench_json {

namespace json = tarnwick::base::json;

// One reply within a question; large_document leaves author empty on the first of each question's
// three answers and sets it to "me" on the other two, so both states of the optional are written
// and read.
struct Answer {
  std::string id;
  std::string body;
  std::uint32_t turn = 0;
  std::optional<std::string> author;
};

// A numbered question with its answers; in the built document numbers run from 1 to 1600 across
// all threads.
struct Question {
  std::string id;
  std::uint64_t number = 0;
  std::string body;
  std::vector<Answer> answers;
  bool resolved = false;
};

struct Thread {
  std::string id;
  std::string title;
  std::vector<Question> questions;
};

// The root record: once built below it holds 64 threads of 25 questions of 3 answers, 1600
// questions and 4800 answers in all.
struct Document {
  std::string id;
  std::string title;
  std::vector<Thread> threads;
};

// Each json_table overload is chosen by its Tag type and names the record and the JSON key bound
// to each member; nested vectors such as Question::answers carry records that have their own table
// here.
auto json_table(json::Tag<Answer>) {
  return json::record<Answer>(
      "Answer", json::field("id", &Answer::id), json::field("body", &Answer::body),
      json::field("turn", &Answer::turn), json::field("author", &Answer::author));
}
auto json_table(json::Tag<Question>) {
  return json::record<Question>(
      "Question", json::field("id", &Question::id), json::field("number", &Question::number),
      json::field("body", &Question::body), json::field("answers", &Question::answers),
      json::field("resolved", &Question::resolved));
}
auto json_table(json::Tag<Thread>) {
  return json::record<Thread>("Thread", json::field("id", &Thread::id),
                              json::field("title", &Thread::title),
                              json::field("questions", &Thread::questions));
}
auto json_table(json::Tag<Document>) {
  return json::record<Document>("Document", json::field("id", &Document::id),
                                json::field("title", &Document::title),
                                json::field("threads", &Document::threads));
}

// Built once on the first call and kept for the run, so building it never enters a timed loop.
const Document& large_document() {
  static const Document document = [] {
    Document doc{"4b1d1f7e-2c1a-4a53-9d43-0f3c2f0e9a11", "A large Grilling \"document\"", {}};
    // Repeated in every question and answer body; its quotes, tab and line feed must be escaped in
    // JSON, and its non-ASCII bytes carry multi-byte UTF-8 through every write and read.
    const std::string text =
        "Which storage engine should back the index? Consider \"latency\", cost\tand "
        "operations: caf\xc3\xa9 \xe2\x80\x94 notes.\n";
    // Counts across threads rather than restarting in each, so the last question is number 64 × 25
    // = 1600.
    std::uint64_t number = 1;
    for (int t = 0; t < 64; ++t) {
      Thread thread{"thread-" + std::to_string(t), "Thread " + std::to_string(t), {}};
      for (int q = 0; q < 25; ++q) {
        // resolved is true for q = 0, 2, ..., 24, thirteen of each thread's 25 questions.
        Question question{"question-" + std::to_string(number), number, text, {}, q % 2 == 0};
        ++number;
        // Answer ids repeat as answer-0 to answer-2 in every question, and turn runs 1 to 3.
        for (int a = 0; a < 3; ++a) {
          question.answers.push_back(
              Answer{"answer-" + std::to_string(a), text, static_cast<std::uint32_t>(a + 1),
                     a == 0 ? std::optional<std::string>() : std::optional<std::string>("me")});
        }
        thread.questions.push_back(std::move(question));
      }
      doc.threads.push_back(std::move(thread));
    }
    return doc;
  }();
  return document;
}

const std::string& large_text() {
  // The compact text of the document, made once; the three reading benchmarks all parse this same
  // string, the one the compact writer produces.
  static const std::string text = json::to_compact(large_document()).value();
  return text;
}

// A generic tree parse, next to BM_ReadRecords, which maps the same text onto Document.
void BM_ParseTree(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  // Throughput is iterations times the compact length, so the rates of the three readers compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTree);

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    auto document = json::read_text<Document>(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecords);

void BM_ParseOrdered(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    auto value = json::parse_ordered(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOrdered);

void BM_WriteCompact(benchmark::State& state) {
  const Document& document = large_document();
  for (auto _ : state) {
    auto text = json::to_compact(document);
    benchmark::DoNotOptimize(text);
  }
  // Counts the compact text's length although writing is timed, so both writers are rated by one
  // byte count; for the pretty writer this need not be the length of its output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_text().size()));
}
BENCHMARK(BM_WriteCompact);

void BM_WritePretty(benchmark::State& state) {
  const Document& document = large_document();
  for (auto _ : state) {
    auto text = json::to_pretty(document);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_text().size()));
}
BENCHMARK(BM_WritePretty);

}  // namespace bench_json
