// Storage kept for reuse: a class deriving from `Recycled<T>` takes its objects' memory from a
// per-thread list of blocks freed before, not from the general allocator. Elements and what they
// keep of a frame are made and dropped by the hundred every frame, and they are too large for the
// allocator's fast lists. `RecycledLists<T>` keeps the room of vectors the same way (the lists of
// children). Under AddressSanitizer the general allocator is used, so that a use after free is
// still caught.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vexa {

template <class T>
class Recycled {
 public:
  // Blocks kept per thread at most: the elements of a busy screen.
  static constexpr size_t kept_blocks = 2048;

  static void* operator new(size_t size) {
#ifndef __SANITIZE_ADDRESS__
    if (Blocks* blocks = size == sizeof(T) ? free_blocks() : nullptr; blocks && !blocks->empty()) {
      void* block = blocks->back();
      blocks->pop_back();
      return block;
    }
#endif
    return ::operator new(size);
  }

  static void operator delete(void* block, size_t size) {
#ifndef __SANITIZE_ADDRESS__
    if (Blocks* blocks = size == sizeof(T) ? free_blocks() : nullptr; blocks && blocks->size() < kept_blocks) {
      blocks->push_back(block);
      return;
    }
#endif
    ::operator delete(block, size);
  }

 private:
  // The list owns its blocks: they go back to the general allocator when the thread ends (and an
  // object dropped after that goes there straight).
  struct Blocks : std::vector<void*> {
    Blocks() { reserve(kept_blocks); }
    ~Blocks() {
      for (void* block : *this) ::operator delete(block, sizeof(T));
      clear();
      ended() = true;
    }
    static bool& ended() {
      thread_local bool flag = false;
      return flag;
    }
  };
  static Blocks* free_blocks() {
    if (Blocks::ended()) return nullptr;
    thread_local Blocks blocks;
    return &blocks;
  }
};

// Vectors given back keep their room for the next taken: `take` answers an empty vector (with the
// room of one given back before, when there is one), `give` empties a vector and keeps its room.
template <class T>
class RecycledLists {
 public:
  // Lists kept per thread at most: those of a busy screen.
  static constexpr size_t kept_lists = 2048;

  static std::vector<T> take() {
#ifndef __SANITIZE_ADDRESS__
    if (Lists* lists = spare_lists(); lists && !lists->empty()) {
      std::vector<T> list = std::move(lists->back());
      lists->pop_back();
      return list;
    }
#endif
    return {};
  }

  static void give(std::vector<T>& list) {
    list.clear();
#ifndef __SANITIZE_ADDRESS__
    if (list.capacity() == 0) return;
    if (Lists* lists = spare_lists(); lists && lists->size() < kept_lists) lists->push_back(std::move(list));
#endif
  }

 private:
  // Its lists go back to the general allocator when the thread ends (and a list given after that
  // goes there straight).
  struct Lists : std::vector<std::vector<T>> {
    Lists() { this->reserve(kept_lists); }
    ~Lists() { ended() = true; }
    static bool& ended() {
      thread_local bool flag = false;
      return flag;
    }
  };
  static Lists* spare_lists() {
    if (Lists::ended()) return nullptr;
    thread_local Lists lists;
    return &lists;
  }
};

}  // namespace vexa
