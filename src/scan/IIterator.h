/*
 * IIterator is the abstract cursor, and ListIterator and SetIterator adapt it to a std::list or
 * std::set held by const reference. A walk calls First, then Current and Next while IsDone is
 * false.
 */
#pragma once
// Walks a collection of found items without exposing the container. Iterators do not own
// what they walk.

#include <iterator>
#include <list>
#include <set>

template <typename T>
class IIterator {
public:
    virtual ~IIterator() = default;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool IsDone() const = 0;
    virtual T Current() const = 0;
};

template <typename T>
class ListIterator : public IIterator<T> {
public:
    explicit ListIterator(const std::list<T>& list) : list_(list), it_(list.begin()) {}
    void First() override { it_ = list_.begin(); }
    // Next at the end leaves it_ at end, so IsDone stays true.
    void Next() override {
        if (it_ != list_.end()) {
            ++it_;
        }
    }
    bool IsDone() const override { return it_ == list_.end(); }
    // Current dereferences it_ unchecked: callers must test IsDone first. It returns the element
    // by value.
    T Current() const override { return *it_; }

private:
    // The list must outlive the iterator.
    const std::list<T>& list_;
    typename std::list<T>::const_iterator it_;
};

template <typename T, typename Compare = std::less<T>>
class SetIterator : public IIterator<T> {
public:
    explicit SetIterator(const std::set<T, Compare>& set) : set_(set), it_(set.begin()) {}
    void First() override { it_ = set_.begin(); }
    void Next() override {
        if (it_ != set_.end()) {
            ++it_;
        }
    }
    bool IsDone() const override { return it_ == set_.end(); }
    T Current() const override { return *it_; }

private:
    const std::set<T, Compare>& set_;
    typename std::set<T, Compare>::const_iterator it_;
};
