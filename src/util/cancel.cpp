/*
 * Keeps one flag pointer per thread, which nested scopes set and restore and requested() reads.
 */
#include "util/cancel.h"

namespace vorda::cancel {
namespace {

thread_local const Flag* current = nullptr;

}  // namespace

Scope::Scope(std::shared_ptr<const Flag> flag) : flag_(std::move(flag)), before_(current) { current = flag_.get(); }

Scope::~Scope() { current = before_; }

bool requested() { return current && current->raised(); }

}  // namespace vorda::cancel
