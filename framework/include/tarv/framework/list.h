// IList<T>: the doubly linked list shape the service host fills with query
// results and id sinks, and the framework's implementation with one in-place
// node and one in-place iterator, so that a one-answer query allocates nothing.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include <tarv/framework/interface.h>

template <class T>
struct IList : ITarvInterface {
    // Not counted, released explicitly.
    struct IListIterator {
        virtual T* Get() = 0;                                  // 0
        virtual void Next() = 0;                               // 1
        virtual void Prev() = 0;                               // 2
        virtual bool IsEnd() = 0;                              // 3
        virtual void Release() = 0;                            // 4
        virtual IListIterator* Clone() = 0;                    // 5
        virtual void* DeletingDestructor(uint32_t flags) = 0;  // 6

    protected:
        ~IListIterator() = default;
    };

    // QueryInterface of a list always answers TARV_E_FAIL.
    virtual IListIterator* Begin() = 0;                        // 3
    virtual IListIterator* Last() = 0;                         // 4
    virtual IListIterator* Erase(IListIterator* it) = 0;       // 5
    virtual void Clear() = 0;                                  // 6
    virtual uint32_t GetCount() = 0;                           // 7
    virtual void PushBack(const T* value) = 0;                 // 8
    virtual void PushFront(const T* value) = 0;                // 9
    virtual void PopBack() = 0;                                // 10
    virtual void PopFront() = 0;                               // 11
    virtual T* Front() = 0;                                    // 12
    virtual T* Back() = 0;                                     // 13
    virtual void* DeletingDestructor(uint32_t flags) = 0;      // 14

protected:
    ~IList() = default;
};

// 32-bit flag claimed and freed with interlocked exchanges (0 free, 1 claimed).
class CTarvAtomicFlag {
public:
    // Returns true when this call claimed the flag.
    bool TryClaim() { return plat::InterlockedExchange(&flag_, 1) == 0; }
    void Free() { plat::InterlockedExchange(&flag_, 0); }
    bool IsClaimed() const { return __atomic_load_n(&flag_, __ATOMIC_SEQ_CST) != 0; }

private:
    volatile int32_t flag_ = 0;
};

namespace Tarv {

// What a node does with its value. Lists over ITarvInterface* hold one
// reference per element (null elements are allowed and skipped); every other
// element type, IConfigResult* included, is held as a plain value.
template <class T>
struct ListElement {
    static constexpr bool kCounted = false;
    static void Hold(T&) {}
    static void Drop(T& v) { v = T(); }
};

template <>
struct ListElement<ITarvInterface*> {
    static constexpr bool kCounted = true;
    static void Hold(ITarvInterface*& v) {
        if (v != nullptr) {
            v->AddRef();
        }
    }
    static void Drop(ITarvInterface*& v) {
        ITarvInterface* old = v;
        v = nullptr;
        if (old != nullptr) {
            old->Release();
        }
    }
};

template <class T>
struct Node {
    T value{};
    Node* next = nullptr;
    Node* previous = nullptr;

    virtual void* DeletingDestructor(uint32_t flags) = 0;  // 0
    virtual void Release() = 0;                            // 1

protected:
    ~Node() = default;
};

template <class T>
struct NodeInPlace final : Node<T> {
    CTarvAtomicFlag flag;

    void* DeletingDestructor(uint32_t flags) override {
        this->NodeInPlace::~NodeInPlace();
        return this;  // lives inside its list: never freed on its own
    }
    void Release() override {
        ListElement<T>::Drop(this->value);
        this->next = nullptr;
        this->previous = nullptr;
        flag.Free();
    }
};

template <class T>
struct NodeInHeap final : Node<T> {
    void* DeletingDestructor(uint32_t flags) override {
        this->NodeInHeap::~NodeInHeap();
        if (flags & 1) {
            ::operator delete(this);
        }
        return this;
    }
    void Release() override {
        ListElement<T>::Drop(this->value);
        DeletingDestructor(1);
    }
};

template <class T>
class ListIterator : public IList<T>::IListIterator {
public:
    using Iterator = typename IList<T>::IListIterator;

    // At the end there is no value (null) and nowhere to move.
    T* Get() override { return node_ != nullptr ? &node_->value : nullptr; }
    void Next() override {
        if (node_ != nullptr) {
            node_ = node_->next;
        }
    }
    void Prev() override {
        if (node_ != nullptr) {
            node_ = node_->previous;
        }
    }
    bool IsEnd() override { return node_ == nullptr; }
    // Null when no memory is left.
    Iterator* Clone() override;

    void SetNode(Node<T>* node) { node_ = node; }
    Node<T>* GetNode() const { return node_; }

protected:
    ~ListIterator() = default;
    Node<T>* node_ = nullptr;
};

template <class T>
class ListIteratorInPlace final : public ListIterator<T> {
public:
    CTarvAtomicFlag flag;

    void Release() override {
        this->node_ = nullptr;
        flag.Free();
    }
    void* DeletingDestructor(uint32_t flags) override {
        this->ListIteratorInPlace::~ListIteratorInPlace();
        return this;
    }
};

template <class T>
class ListIteratorInHeap final : public ListIterator<T> {
public:
    explicit ListIteratorInHeap(Node<T>* node) { this->node_ = node; }

    void Release() override { DeletingDestructor(1); }
    void* DeletingDestructor(uint32_t flags) override {
        this->ListIteratorInHeap::~ListIteratorInHeap();
        if (flags & 1) {
            ::operator delete(this);
        }
        return this;
    }
};

template <class T>
typename ListIterator<T>::Iterator* ListIterator<T>::Clone() {
    return new (std::nothrow) ListIteratorInHeap<T>(node_);
}

// The list with N in-place slots; the framework uses N = 1.
//
// Allocation failures never leave an operation the host can call: Begin, Last
// and Erase then answer null, and a PushBack/PushFront that cannot get a node
// drops the value (a counted IConfigResult* handed over is released).
template <class T, int N>
class ListBase : public IList<T> {
    static_assert(N == 1, "one in-place node and iterator");

public:
    using Iterator = typename IList<T>::IListIterator;

    int32_t AddRef() override { return refs_.Increment(); }
    int32_t Release() override {
        int32_t left = refs_.Decrement();
        if (left == 0) {
            this->DeletingDestructor(1);
        }
        return left;
    }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_FAIL; }

    Iterator* Begin() override { return AcquireIterator(first_); }
    Iterator* Last() override { return AcquireIterator(last_); }

    Iterator* Erase(Iterator* it) override {
        if (it == nullptr) {
            return nullptr;
        }
        Node<T>* node = static_cast<ListIterator<T>*>(it)->GetNode();
        if (node == nullptr) {
            it->Release();
            return nullptr;
        }
        Iterator* result = AcquireIterator(node->next);
        if (node->previous != nullptr) {
            node->previous->next = node->next;
        }
        if (node->next != nullptr) {
            node->next->previous = node->previous;
        }
        if (node == first_) {
            first_ = node->next;
        }
        if (node == last_) {
            last_ = node->previous;
        }
        node->Release();
        it->Release();
        --count_;
        return result;
    }

    void Clear() override {
        Node<T>* node = first_;
        first_ = nullptr;
        last_ = nullptr;
        count_ = 0;
        while (node != nullptr) {
            Node<T>* next = node->next;
            node->Release();
            node = next;
        }
    }

    uint32_t GetCount() override { return count_; }

    void PushBack(const T* value) override {
        Node<T>* node = value != nullptr ? AcquireNode(*value) : nullptr;
        if (node == nullptr) {
            return;
        }
        node->next = nullptr;
        node->previous = last_;
        if (last_ != nullptr) {
            last_->next = node;
        }
        ++count_;
        last_ = node;
        if (first_ == nullptr) {
            first_ = node;
        }
    }

    void PushFront(const T* value) override {
        Node<T>* node = value != nullptr ? AcquireNode(*value) : nullptr;
        if (node == nullptr) {
            return;
        }
        node->previous = nullptr;
        node->next = first_;
        if (first_ != nullptr) {
            first_->previous = node;
        }
        ++count_;
        first_ = node;
        if (last_ == nullptr) {
            last_ = node;
        }
    }

    void PopBack() override {
        Node<T>* old = last_;
        if (old == nullptr) {
            return;
        }
        if (old->previous != nullptr) {
            old->previous->next = nullptr;
            last_ = old->previous;
        } else {
            first_ = nullptr;
            last_ = nullptr;
        }
        old->Release();
        --count_;
    }

    void PopFront() override {
        Node<T>* old = first_;
        if (old == nullptr) {
            return;
        }
        if (old->next != nullptr) {
            old->next->previous = nullptr;
            first_ = old->next;
        } else {
            first_ = nullptr;
            last_ = nullptr;
        }
        old->Release();
        --count_;
    }

    T* Front() override { return first_ != nullptr ? &first_->value : nullptr; }
    T* Back() override { return last_ != nullptr ? &last_->value : nullptr; }

    // Whether the in-place slots are claimed (for tests and diagnostics).
    bool InPlaceNodeClaimed() const { return node_.flag.IsClaimed(); }
    bool InPlaceIteratorClaimed() const { return iterator_.flag.IsClaimed(); }

protected:
    ListBase() = default;
    ~ListBase() { Clear(); }
    ListBase(const ListBase&) = delete;
    ListBase& operator=(const ListBase&) = delete;

    Node<T>* AcquireNode(const T& value) {
        Node<T>* node;
        if (node_.flag.TryClaim()) {
            ListElement<T>::Drop(node_.value);
            node = &node_;
        } else {
            node = new (std::nothrow) NodeInHeap<T>();
            if (node == nullptr) {
                T dropped = value;
                if constexpr (!ListElement<T>::kCounted && std::is_pointer_v<T> &&
                              std::is_base_of_v<ITarvInterface, std::remove_pointer_t<T>>) {
                    // A counted result handed over that cannot be stored. A
                    // list holding its own references took none, so it
                    // leaves the caller's alone.
                    if (dropped != nullptr) {
                        dropped->Release();
                    }
                }
                return nullptr;
            }
        }
        node->value = value;
        node->next = nullptr;
        node->previous = nullptr;
        ListElement<T>::Hold(node->value);
        return node;
    }

    Iterator* AcquireIterator(Node<T>* node) {
        if (iterator_.flag.TryClaim()) {
            iterator_.SetNode(node);
            return &iterator_;
        }
        return new (std::nothrow) ListIteratorInHeap<T>(node);
    }

private:
    TarvRefCount refs_;
    ListIteratorInPlace<T> iterator_;
    NodeInPlace<T> node_;
    Node<T>* first_ = nullptr;
    Node<T>* last_ = nullptr;
    uint32_t count_ = 0;
};

// The form a caller declares as a local: destroyed by its scope, never by Release.
template <class T, int N>
class ListInPlace final : public ListBase<T, N> {
public:
    ListInPlace() = default;
    ~ListInPlace() = default;

    void* DeletingDestructor(uint32_t flags) override {
        this->ListInPlace::~ListInPlace();
        return this;
    }
};

// Heap or stack list (the analysis-technology plug-in's form).
template <class T>
class List final : public ListBase<T, 1> {
public:
    List() = default;
    ~List() = default;

    void* DeletingDestructor(uint32_t flags) override {
        this->List::~List();
        if (flags & 1) {
            ::operator delete(this);
        }
        return this;
    }
};

}  // namespace Tarv

// Scoped holder of an iterator: nulls its pointer, then releases it.
template <class T>
class ReleaseListIterator {
public:
    using Iterator = typename IList<T>::IListIterator;

    explicit ReleaseListIterator(Iterator* it) : it_(it) {}
    ~ReleaseListIterator() {
        Iterator* it = it_;
        it_ = nullptr;
        if (it != nullptr) {
            it->Release();
        }
    }
    ReleaseListIterator(const ReleaseListIterator&) = delete;
    ReleaseListIterator& operator=(const ReleaseListIterator&) = delete;

    Iterator* Get() const { return it_; }
    Iterator* operator->() const { return it_; }
    // After Erase(Get()), which released the held iterator: hold its answer.
    void AdoptAfterErase(Iterator* it) { it_ = it; }

private:
    Iterator* it_;
};
