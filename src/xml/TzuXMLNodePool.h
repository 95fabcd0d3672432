#pragma once

// Internal: the memory of one document's loaded nodes. Loading a tree
// allocates thousands of nodes, attributes, names and values; nodes come
// from fixed-size slabs (freed ones are reused), attributes and texts from
// one arena, which spares the general allocator nearly every call. The lists
// of children and attributes stay on the general heap: held in the arena,
// the lists of a large document make the allocator give its memory back to
// the system whenever the arena is emptied, and fault it in again at the
// next load.
//
// A node may be taken out of its document (TzuXMLNode::Extract) and outlive
// it, so the pool lives while its document or any node taken from it does:
// the document gives it up with Release, and the last of them to go frees
// it. The arena is emptied whenever no node of the pool is left (a cleared
// or reloaded document starts afresh); until then a changed text of a loaded
// node, or a deleted attribute, takes new room and the old stays. An
// attribute the reader made never leaves its node, so none outlives the
// arena. Like the tree itself the pool is used by one thread at a time.
//
// Sanitizer builds allocate every node and attribute on its own, so that use
// after free stays visible; their texts still come from the arena.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "xml/TzuXML.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_XML_NO_POOL 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_XML_NO_POOL 1
#endif

namespace velmora {

// The arena of one document's texts and attributes: blocks growing by half
// each time, handed out front to back, given back only all at once. This is
// what std::pmr::monotonic_buffer_resource does; a load asks it for room
// thousands of times, so its common case is kept to a few instructions here.
class TzuXMLArena {
public:
    TzuXMLArena() = default;
    TzuXMLArena(const TzuXMLArena&) = delete;
    TzuXMLArena& operator=(const TzuXMLArena&) = delete;
    ~TzuXMLArena() { Release(); }

    // `bytes` of room at `alignment`, valid until Release.
    void* Allocate(std::size_t bytes, std::size_t alignment) {
        const std::uintptr_t at = (m_free + alignment - 1) & ~(alignment - 1);
        if (m_blocks && at >= m_free && at <= m_end && bytes <= m_end - at) {
            m_free = at + bytes;
            return reinterpret_cast<void*>(at);
        }
        return AllocateBlock(bytes, alignment);
    }

    // The next block, when one is needed, holds at least `bytes`: a load
    // that knows its text's size takes its texts from one block.
    void SizeNextBlock(std::size_t bytes) noexcept { m_nextSize = std::max(m_nextSize, bytes); }

    // Frees every block; the next allocation starts small again.
    void Release() noexcept {
        while (m_blocks) {
            Block* block = m_blocks;
            m_blocks = block->previous;
            ::operator delete(block);
        }
        m_free = 0;
        m_end = 0;
        m_nextSize = kFirstSize;
    }

private:
    struct alignas(std::max_align_t) Block {
        Block* previous;
    };
    // One profile's names and values fill a few kilobytes; larger documents
    // grow the blocks from there.
    static constexpr std::size_t kFirstSize = 4096;

    // Out of line, so that the common case needs no registers saved.
#if defined(__GNUC__)
    [[gnu::noinline]]
#endif
    void*
    AllocateBlock(std::size_t bytes, std::size_t alignment) {
        const std::size_t header = sizeof(Block) + alignment;
        if (bytes > SIZE_MAX / 2 - header) throw std::bad_alloc();
        const std::size_t size = std::max(m_nextSize, bytes + header);
        auto* block = static_cast<Block*>(::operator new(size));
        block->previous = m_blocks;
        m_blocks = block;
        m_free = reinterpret_cast<std::uintptr_t>(block + 1);
        m_end = reinterpret_cast<std::uintptr_t>(block) + size;
        m_nextSize = size + size / 2;
        return Allocate(bytes, alignment);
    }

    Block* m_blocks = nullptr;
    std::uintptr_t m_free = 0;
    std::uintptr_t m_end = 0;
    std::size_t m_nextSize = kFirstSize;
};

class TzuXMLNodePool {
public:
    TzuXMLNodePool() = default;
    TzuXMLNodePool(const TzuXMLNodePool&) = delete;
    TzuXMLNodePool& operator=(const TzuXMLNodePool&) = delete;

    // The document lets go; the pool goes now or with its last node.
    void Release() noexcept {
        m_owned = false;
        if (m_live == 0) delete this;
    }

    // A new empty node owned by the caller; deleting it gives its memory back.
    std::unique_ptr<TzuXMLNode> NewNode() {
        void* memory;
#ifdef VELMORA_XML_NO_POOL
        memory = ::operator new(sizeof(TzuXMLNode));
#else
        if (!m_free) Grow();
        Block* block = m_free;
        m_free = block->next;
        memory = block;
#endif
        auto* node = ::new (memory) TzuXMLNode(&m_arena);
        node->m_pool = this;
        ++m_live;
        return std::unique_ptr<TzuXMLNode>(node);
    }

    // A load of a text of `units` characters is about to begin.
    void ExpectText(std::size_t units) noexcept {
        // Names and values are most of a profile's text: in UTF-16 they take
        // about three bytes for every four of its characters, which one
        // block then holds instead of a series of growing ones.
        if (m_live == 0) m_arena.SizeNextBlock(std::min<std::size_t>(units / 4 * 3, kLargestFirstBlock));
    }

    // A new attribute with empty texts, for a node of this pool.
    std::unique_ptr<TzuXMLAttr> NewAttr() {
#ifdef VELMORA_XML_NO_POOL
        return std::make_unique<TzuXMLAttr>(&m_arena);
#else
        void* memory = m_arena.Allocate(sizeof(TzuXMLAttr), alignof(TzuXMLAttr));
        auto* attr = ::new (memory) TzuXMLAttr(&m_arena);
        attr->m_inArena = true;
        return std::unique_ptr<TzuXMLAttr>(attr);
#endif
    }

    // The memory of a node already destroyed.
    void Free(void* memory) noexcept {
#ifdef VELMORA_XML_NO_POOL
        ::operator delete(memory);
#else
        auto* block = static_cast<Block*>(memory);
        block->next = m_free;
        m_free = block;
#endif
        if (--m_live > 0) return;
        if (!m_owned) {
            delete this;
        } else {
            m_arena.Release();
        }
    }

private:
    union Block {
        Block* next;
        alignas(TzuXMLNode) unsigned char storage[sizeof(TzuXMLNode)];
    };

    ~TzuXMLNodePool() = default;

    void Grow() {
        // Left uninitialised: every block is threaded onto the free list here
        // and constructed when taken.
        auto slab = std::make_unique_for_overwrite<Block[]>(m_slabSize);
        for (std::size_t i = 0; i < m_slabSize; ++i) {
            slab[i].next = m_free;
            m_free = &slab[i];
        }
        m_slabs.push_back(std::move(slab));
    }

    TzuXMLArena m_arena;
    std::vector<std::unique_ptr<Block[]>> m_slabs;
    Block* m_free = nullptr;
    std::size_t m_live = 0; // nodes taken and not yet freed
    bool m_owned = true;    // the document still holds the pool
    // A huge text's arena still grows block by block.
    static constexpr std::size_t kLargestFirstBlock = std::size_t{16} << 20;
    // Small slabs: a document wastes at most one slab's unused part.
    static constexpr std::size_t m_slabSize = 64;
};

} // namespace velmora
