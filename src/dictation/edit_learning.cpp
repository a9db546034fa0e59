/*
 * Turns a hand-made edit into an offer and carries the offer to Save or Skip.
 * observe_dictation_edit compares the last dictation with the focused field, puts the pairs it
 * finds into one shared slot and opens the bar; save_corrections and skip_corrections both close
 * the bar and empty the slot. The slot and the context source have a lock each, and neither is
 * held while the bar, the dictionary or the source is called.
 */
#include "dictation/edit_learning.h"

#include <atomic>
#include <mutex>

#include "dictation/apply.h"
#include "dictation/context.h"
#include "dictation/dictionary.h"
#include "dictation/learn_prompt.h"
#include "dictation/typing.h"
#include "util/poison_mutex.h"
#include "util/text.h"

namespace vorda::dictation {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> g_clock_offset_ms{0};

PoisonMutex& pending_lock() {
  static PoisonMutex m;
  return m;
}
std::optional<PendingCorrections>& pending_slot() {
  static std::optional<PendingCorrections> slot;
  return slot;
}

std::mutex& source_lock() {
  static std::mutex m;
  return m;
}
EditContextSource& source_slot() {
  static EditContextSource source;
  return source;
}

DictationContext read_context() {
  // The source is copied out so that it runs without the lock and may itself call
  // set_edit_context_source.
  EditContextSource source;
  {
    std::lock_guard lock(source_lock());
    source = source_slot();
  }
  return source ? source() : get_dictation_context();
}

bool too_old(Clock::time_point at, Clock::time_point now) { return now - at > kLearningMaxAge; }

}  // namespace

void set_edit_context_source(EditContextSource source) {
  std::lock_guard lock(source_lock());
  source_slot() = std::move(source);
}

Clock::time_point learning_now() { return Clock::now() + std::chrono::milliseconds(g_clock_offset_ms.load()); }

void set_learning_clock_offset(std::chrono::milliseconds offset) { g_clock_offset_ms.store(offset.count()); }

std::size_t observe_dictation_edit() {
  {
    auto guard = pending_lock().lock();
    if (guard.ok()) {
      const auto& offer = pending_slot();
      // An offer still in time is reported again, not replaced; at exactly 20 s it still counts,
      // since too_old needs more.
      if (offer && !too_old(offer->shown_at, learning_now())) return offer->corrections.size();
    }
  }
  auto last = fresh_last_dictation(kLearningMaxAge, learning_now());
  if (!last) return 0;

  const DictationContext ctx = read_context();
  if (ctx.sensitive || text::is_blank(ctx.nearby)) return 0;
  if (text::ascii_lower(text::trim(ctx.app)) == "vorda") return 0;
  if (text::ascii_lower(ctx.windowTitle + " " + ctx.nearby).find(kOwnPageOrigin) != std::string::npos) return 0;

  std::vector<Pair> corrections = corrections_from_edit(last->heard, last->typed, ctx.nearby);
  if (corrections.empty()) return 0;
  // Counted and copied first, as the vector is moved into the slot below.
  const std::size_t count = corrections.size();
  const Pair first = corrections.front();
  {
    auto guard = pending_lock().lock();
    if (guard.ok()) pending_slot() = PendingCorrections{std::move(corrections), learning_now()};
  }
  // The record is dropped so that the next call does not offer the same edit again.
  forget_last_dictation();
  open_learn_prompt(first.from, first.to);
  return count;
}

std::optional<PendingCorrections> take_pending_corrections(bool check_age) {
  auto guard = pending_lock().lock();
  if (!guard.ok()) return std::nullopt;
  std::optional<PendingCorrections> offer;
  // The swap empties the slot even when the offer then proves too old.
  offer.swap(pending_slot());
  if (offer && check_age && too_old(offer->shown_at, learning_now())) return std::nullopt;
  return offer;
}

std::optional<PendingCorrections> pending_corrections() {
  auto guard = pending_lock().lock();
  if (!guard.ok()) return std::nullopt;
  return pending_slot();
}

Result<std::size_t> save_corrections() {
  close_learn_prompt();
  auto offer = take_pending_corrections(true);
  if (!offer) return std::size_t{0};
  std::size_t changed = 0;
  for (const Pair& p : offer->corrections) {
    auto learned = learn_correction(p.from, p.to);
    // The pairs learned before the refusal are not undone here.
    if (!learned) return std::move(learned).take_error();
    if (*learned) ++changed;
  }
  return changed;
}

void skip_corrections() {
  close_learn_prompt();
  (void)take_pending_corrections(false);
}

}  // namespace vorda::dictation
