// A move-only completion handler behind one type, called once. Handlers up
// to InlineBytes (those of every read and write on an open WebSocket) live
// inside it, so that a read or a write allocates nothing for its handler;
// larger ones go to the heap. The operation Asio allocates around it takes its
// memory from OpMemory.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "OpMemory.h"

template <class... TArgs>
class TErasedHandler {
public:
  static constexpr size_t InlineBytes = 512;
  using allocator_type = TOpAllocator<void>;

  template <class THandler>
    requires(!std::is_same_v<std::decay_t<THandler>, TErasedHandler>)
  explicit TErasedHandler(THandler&& handler) {
    using T = std::decay_t<THandler>;
    if constexpr (FitsInline<T>) {
      new (Storage) T(std::forward<THandler>(handler));
      Ops = &InlineOps<T>;
    } else {
      new (Storage) T*(new T(std::forward<THandler>(handler)));
      Ops = &HeapOps<T>;
    }
  }
  // Beast's operations do not declare their moves noexcept (none throws in
  // fact), so this move cannot either.
  TErasedHandler(TErasedHandler&& other) : Ops(std::exchange(other.Ops, nullptr)) {
    if (Ops) Ops->Move(other.Storage, Storage);
  }
  TErasedHandler& operator=(TErasedHandler&&) = delete;
  ~TErasedHandler() {
    if (Ops) Ops->Destroy(Storage);
  }

  // The handler goes when its call returns, whatever becomes of this one.
  void operator()(TArgs... args) { std::exchange(Ops, nullptr)->Call(Storage, args...); }

  allocator_type get_allocator() const noexcept { return {}; }
  // Whether the handler lives inside (for tests).
  bool Inline() const { return Ops && Ops->Inline; }

private:
  struct TOps {
    void (*Call)(void* storage, TArgs... args);
    void (*Move)(void* from, void* to);
    void (*Destroy)(void* storage) noexcept;
    bool Inline;
  };

  template <class T>
  static constexpr bool FitsInline = sizeof(T) <= InlineBytes && alignof(T) <= alignof(std::max_align_t);

  template <class T>
  static T& Held(void* storage) {
    return *std::launder(static_cast<T*>(storage));
  }
  template <class T>
  static T*& HeldPtr(void* storage) {
    return *std::launder(static_cast<T**>(storage));
  }

  template <class T>
  static void CallInline(void* storage, TArgs... args) {
    T handler(std::move(Held<T>(storage)));
    Held<T>(storage).~T();
    handler(args...);
  }
  template <class T>
  static void MoveInline(void* from, void* to) {
    new (to) T(std::move(Held<T>(from)));
    Held<T>(from).~T();
  }
  template <class T>
  static void DestroyInline(void* storage) noexcept {
    Held<T>(storage).~T();
  }

  template <class T>
  static void CallHeap(void* storage, TArgs... args) {
    const std::unique_ptr<T> handler(HeldPtr<T>(storage));
    (*handler)(args...);
  }
  template <class T>
  static void MoveHeap(void* from, void* to) {
    new (to) T*(HeldPtr<T>(from));
  }
  template <class T>
  static void DestroyHeap(void* storage) noexcept {
    delete HeldPtr<T>(storage);
  }

  template <class T>
  static constexpr TOps InlineOps{&CallInline<T>, &MoveInline<T>, &DestroyInline<T>, true};
  template <class T>
  static constexpr TOps HeapOps{&CallHeap<T>, &MoveHeap<T>, &DestroyHeap<T>, false};

  alignas(std::max_align_t) std::byte Storage[InlineBytes];
  const TOps* Ops = nullptr;
};
