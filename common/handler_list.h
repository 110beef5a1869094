// The handler list of a module (Tessomat's frame handlers, Quarvel's packet handlers):
// entries called in the order of registration until one answers 1, and the register,
// unregister and clean calls of the C APIs over it.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace corvane {

template <typename Function>
class HandlerList {
public:
    HandlerList() = default;
    HandlerList(const HandlerList&) = delete;
    HandlerList& operator=(const HandlerList&) = delete;
    ~HandlerList() { clear(); }

    bool empty() const { return !head_; }

    // False when there is no memory for the entry.
    bool append(Function function, void* user)
    {
        auto* e = static_cast<Entry*>(std::malloc(sizeof(Entry)));
        if (!e)
            return false;
        *e = {function, user, nullptr};
        (tail_ ? tail_->next : head_) = e;
        tail_ = e;
        return true;
    }

    // Removes the first entry with `function`, if any.
    void remove(Function function)
    {
        Entry* previous = nullptr;
        for (Entry* e = head_; e; previous = e, e = e->next) {
            if (e->function != function)
                continue;
            (previous ? previous->next : head_) = e->next;
            if (tail_ == e)
                tail_ = previous;
            std::free(e);
            return;
        }
    }

    void clear()
    {
        for (Entry* e = head_; e;) {
            Entry* next = e->next;
            std::free(e);
            e = next;
        }
        head_ = tail_ = nullptr;
    }

    // Calls each handler with `args` followed by its user pointer; a handler answering 1
    // ends the walk.
    template <typename... Args>
    void call(Args... args) const
    {
        for (const Entry* e = head_; e; e = e->next) {
            if (e->function && e->function(args..., e->user) == 1)
                break;
        }
    }

private:
    struct Entry {
        Function function;
        void* user;
        Entry* next;
    };
    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
};

// A library's status codes for the handler calls of its API.
struct HandlerStatus {
    int32_t ok, invalidArg, busy, noMemory, refused;
};

// The register, unregister and clean calls over a module with `handlers` and `dispatching`:
// the list changes only while the module does not dispatch.
template <typename Module, typename Function>
int32_t registerHandler(Module* m, Function function, void* user, const HandlerStatus& status)
{
    if (!m || !function)
        return status.invalidArg;
    if (m->dispatching)
        return status.busy;
    return m->handlers.append(function, user) ? status.ok : status.noMemory;
}

template <typename Module, typename Function>
int32_t unregisterHandler(Module* m, Function function, const HandlerStatus& status)
{
    if (!m)
        return status.invalidArg;
    if (m->dispatching)
        return status.busy;
    if (m->handlers.empty())
        return status.refused;
    m->handlers.remove(function);
    return status.ok;
}

template <typename Module>
int32_t cleanHandlers(Module* m, const HandlerStatus& status)
{
    if (!m)
        return status.invalidArg;
    if (m->dispatching)
        return status.busy;
    m->handlers.clear();
    return status.ok;
}

} // namespace corvane
