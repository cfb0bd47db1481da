#pragma once
// Work run on the process's worker threads whose answer counts only while it is the newest one
// asked for: a list walked quickly does not act on every row it passed, and an answer that comes
// after its owner is gone finds nobody.
//
// Threading: made, used and destroyed on the main thread; the work runs on the global pool and
// the answer on the main thread, by the application object.
#include <QCoreApplication>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

template <class Result>
class TNewestAnswer {
 public:
  using TAnswer = std::function<void(std::uint64_t ticket, const Result& result)>;

  TNewestAnswer() = default;
  ~TNewestAnswer() { state_->alive = false; }
  TNewestAnswer(const TNewestAnswer&) = delete;
  TNewestAnswer& operator=(const TNewestAnswer&) = delete;

  // Runs `work` on a worker and gives its result to `answer`, unless a later Run or a Cancel
  // came first or this object is gone by then. Returns the ticket that `answer` is given.
  std::uint64_t Run(std::function<Result()> work, TAnswer answer) {
    const std::uint64_t ticket = ++state_->last;
    QThreadPool::globalInstance()->start(
        [state = state_, work = std::move(work), answer = std::move(answer), ticket] {
          Result result = work();
          QCoreApplication* app = QCoreApplication::instance();
          if (!app) return;
          // The state is looked at only on the main thread, which also destroys its owner.
          QMetaObject::invokeMethod(
              app,
              [state, answer, ticket, result = std::move(result)] {
                if (!state->alive || ticket != state->last) return;
                state->answered = ticket;
                answer(ticket, result);
              },
              Qt::QueuedConnection);
        });
    return ticket;
  }

  // Drops any answer still to come.
  void Cancel() { state_->answered = ++state_->last; }

  // Whether the newest request is still to be answered.
  bool Pending() const { return state_->answered != state_->last; }

 private:
  struct TState {
    bool alive = true;
    std::uint64_t last = 0;
    std::uint64_t answered = 0;
  };
  std::shared_ptr<TState> state_ = std::make_shared<TState>();
};
