// A move-only completion handler behind one type, called once. The handler
// sits in a block of OpMemory, reused from one read or write to the next, so
// that it costs no allocation, and moving it along Beast's and Asio's layers
// moves a pointer; the operation Asio allocates around it takes its memory
// from there too.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "OpMemory.h"

template <class... TArgs>
class TErasedHandler {
public:
  using allocator_type = TOpAllocator<void>;

  template <class THandler>
    requires(!std::is_same_v<std::decay_t<THandler>, TErasedHandler>)
  explicit TErasedHandler(THandler&& handler) {
    using THeld = THolder<std::decay_t<THandler>>;
    void* block = AllocateOpMemory(sizeof(THeld));
    try {
      Held.reset(new (block) THeld(std::forward<THandler>(handler)));
    } catch (...) {
      FreeOpMemory(block, sizeof(THeld));
      throw;
    }
  }

  // The handler goes when its call returns, whatever becomes of this one.
  void operator()(TArgs... args) {
    const THeldPtr held = std::move(Held);
    held->Call(args...);
  }

  allocator_type get_allocator() const noexcept { return {}; }

private:
  struct TBase {
    virtual void Call(TArgs... args) = 0;
    // Destroys the handler and gives its block back.
    virtual void Release() noexcept = 0;

  protected:
    ~TBase() = default;
  };
  template <class THandler>
  struct THolder final : TBase {
    explicit THolder(THandler&& handler) : Handler(std::move(handler)) {}
    explicit THolder(const THandler& handler) : Handler(handler) {}
    void Call(TArgs... args) override { Handler(args...); }
    void Release() noexcept override {
      this->~THolder();
      FreeOpMemory(this, sizeof(THolder));
    }
    THandler Handler;
  };
  struct TRelease {
    void operator()(TBase* held) const noexcept { held->Release(); }
  };
  using THeldPtr = std::unique_ptr<TBase, TRelease>;

  THeldPtr Held;
};
