// Sets and maps as sorted vectors.
//
// `u_set<key, T, compare, vector>` keeps its elements sorted by `compare` in one vector; lookups halve the searched
// range at each step, inserts and erases move the later elements. An element's position (and address) changes when
// others are inserted before it. `u_map<key, value>` is a set of `u_pair{first, second}` ordered by key.
// `u_batch_inserter` gathers elements in a plain vector and merges them into a set in one pass.
//
// The comparison is called as compare(element, key), compare(key, element) and compare(element, element); the
// default `u_set_less` uses operator<. Like every vector, a set belongs to one thread at a time.
#pragma once

#include "uCore/containers/u_vector.h"

// Strict weak order through operator<, for any two comparable operands.
struct u_set_less {
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a < b;
  }
};

template <class K, class V>
struct u_pair {
  K first;
  V second;
};
template <class K, class V>
struct u_relocatable<u_pair<K, V>> : std::bool_constant<u_relocatable_v<K> && u_relocatable_v<V>> {};

// Orders map pairs (and pairs against keys) by the key comparison.
template <class compare = u_set_less>
struct pair_less_eq {
  template <class K, class V, class B>
  bool operator()(const u_pair<K, V>& a, const B& b) const {
    return compare()(a.first, key_of(b));
  }
  template <class A, class K, class V>
  bool operator()(const A& a, const u_pair<K, V>& b) const
    requires(!requires { a.first; })
  {
    return compare()(a, b.first);
  }

 private:
  template <class K, class V>
  static const K& key_of(const u_pair<K, V>& p) {
    return p.first;
  }
  template <class B>
  static const B& key_of(const B& b) {
    return b;
  }
};

template <class key_t, class T = key_t, class compare = u_set_less, class vector_t = u_vector<T>>
class u_set {
 public:
  using key_type = key_t;
  using value_type = T;
  using vector_type = vector_t;

  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  const T* begin() const { return m_items.begin(); }
  const T* end() const { return m_items.end(); }
  const T* data() const { return m_items.data(); }
  const T& operator[](size_t i) const { return m_items[i]; }
  // Mutable access for parts of an element that do not take part in the order.
  T* begin() { return m_items.begin(); }
  T* end() { return m_items.end(); }
  T& operator[](size_t i) { return m_items[i]; }
  const vector_t& items() const { return m_items; }

  void clear(bool free = false) { m_items.clear(free); }
  bool reserve(size_t n) { return m_items.reserve(n); }

  // Index of the first element not ordered before key (size() when none).
  template <class K>
  size_t lower_bound(const K& key) const {
    const T* base = m_items.data();
    size_t len = m_items.size();
    if (len == 0) return 0;
    const compare less{};
    while (len > 1) {
      const size_t half = len / 2;
      base = less(base[half], key) ? base + half : base;
      len -= half;
    }
    return static_cast<size_t>(base - m_items.data()) + (less(*base, key) ? 1u : 0u);
  }
  // Index of the element equal to key, or -1.
  template <class K>
  ptrdiff_t index_of(const K& key) const {
    const size_t i = lower_bound(key);
    return i < m_items.size() && !compare()(key, m_items[i]) ? static_cast<ptrdiff_t>(i) : -1;
  }
  template <class K>
  const T* find(const K& key) const {
    const ptrdiff_t i = index_of(key);
    return i < 0 ? nullptr : m_items.data() + i;
  }
  template <class K>
  T* find(const K& key) {
    const ptrdiff_t i = index_of(key);
    return i < 0 ? nullptr : m_items.data() + i;
  }
  template <class K>
  bool contains(const K& key) const {
    return index_of(key) >= 0;
  }

  // Inserts x unless an equal element is there. Returns the element in the set (the existing one when equal), or
  // null when there was no memory; `inserted` tells which.
  T* insert(const T& x, bool* inserted = nullptr) {
    const size_t i = lower_bound(x);
    const bool present = i < m_items.size() && !compare()(x, m_items[i]);
    if (inserted) *inserted = false;
    if (present) return m_items.data() + i;
    if (!m_items.insert(i, x)) return nullptr;
    if (inserted) *inserted = true;
    return m_items.data() + i;
  }
  template <class K>
  bool erase(const K& key) {
    const ptrdiff_t i = index_of(key);
    if (i < 0) return false;
    m_items.erase(static_cast<size_t>(i));
    return true;
  }
  void erase_at(size_t i) { m_items.erase(i); }

  // Merges n sorted elements without equal neighbours into the set in one pass; an element equal to one already in
  // the set is dropped. False (set unchanged) when there is no memory.
  bool merge_sorted(const T* first, size_t n) {
    if (n == 0) return true;
    vector_t merged;
    if (!merged.reserve(m_items.size() + n)) return false;
    const compare less{};
    const T* a = m_items.begin();
    const T* a_end = m_items.end();
    const T* b = first;
    const T* b_end = first + n;
    while (a != a_end && b != b_end) {
      if (less(*b, *a)) {
        merged.push_back(*b++);
      } else {
        if (!less(*a, *b)) ++b;  // equal: the set's element stays
        merged.push_back(*a++);
      }
    }
    for (; a != a_end; ++a) merged.push_back(*a);
    for (; b != b_end; ++b) merged.push_back(*b);
    m_items = std::move(merged);
    return true;
  }

 private:
  vector_t m_items;
};

template <class key_t, class value_t, class compare = u_set_less,
          class vector_t = u_vector<u_pair<key_t, value_t>>>
class u_map {
  using pair_t = u_pair<key_t, value_t>;
  using set_t = u_set<key_t, pair_t, pair_less_eq<compare>, vector_t>;

 public:
  using key_type = key_t;
  using mapped_type = value_t;
  using value_type = pair_t;

  size_t size() const { return m_set.size(); }
  bool empty() const { return m_set.empty(); }
  const pair_t* begin() const { return m_set.begin(); }
  const pair_t* end() const { return m_set.end(); }
  pair_t* begin() { return m_set.begin(); }
  pair_t* end() { return m_set.end(); }
  const pair_t& operator[](size_t i) const { return m_set[i]; }
  void clear(bool free = false) { m_set.clear(free); }
  bool reserve(size_t n) { return m_set.reserve(n); }

  value_t* find(const key_t& key) {
    pair_t* p = m_set.find(key);
    return p ? &p->second : nullptr;
  }
  const value_t* find(const key_t& key) const {
    const pair_t* p = m_set.find(key);
    return p ? &p->second : nullptr;
  }
  bool contains(const key_t& key) const { return m_set.contains(key); }
  ptrdiff_t index_of(const key_t& key) const { return m_set.index_of(key); }

  // Adds key → value unless the key is there; returns the stored value (the existing one when present), or null
  // when there was no memory.
  value_t* insert(const key_t& key, const value_t& value, bool* inserted = nullptr) {
    pair_t* p = m_set.insert(pair_t{key, value}, inserted);
    return p ? &p->second : nullptr;
  }
  // Sets key → value, replacing a present value.
  value_t* assign(const key_t& key, const value_t& value) {
    bool inserted = false;
    pair_t* p = m_set.insert(pair_t{key, value}, &inserted);
    if (!p) return nullptr;
    if (!inserted) p->second = value;
    return &p->second;
  }
  bool erase(const key_t& key) { return m_set.erase(key); }
  void erase_at(size_t i) { m_set.erase_at(i); }
  bool merge_sorted(const pair_t* first, size_t n) { return m_set.merge_sorted(first, n); }

 private:
  set_t m_set;
};

template <class key_t, class T, class compare, class vector_t>
struct u_relocatable<u_set<key_t, T, compare, vector_t>> : u_relocatable<vector_t> {};
template <class key_t, class value_t, class compare, class vector_t>
struct u_relocatable<u_map<key_t, value_t, compare, vector_t>> : u_relocatable<vector_t> {};

// Gathers elements, then `commit` sorts them (shell sort), keeps one element of each run of equal keys and merges
// the result into a set (or map). On failure (no memory) the set is unchanged and the gathered elements stay.
template <class T, class compare = u_set_less, class vector_t = u_vector<T>>
class u_batch_inserter {
 public:
  bool add(const T& x) { return m_items.push_back(x); }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  void clear(bool free = false) { m_items.clear(free); }

  template <class set_t>
  bool commit(set_t& set) {
    sort_unique();
    if (!set.merge_sorted(m_items.data(), m_items.size())) return false;
    m_items.clear();
    return true;
  }

 private:
  void sort_unique() {
    T* a = m_items.data();
    const size_t n = m_items.size();
    const compare less{};
    // Ciura's gaps, extended by a factor of 2.25.
    size_t gaps[48] = {1, 4, 10, 23, 57, 132, 301, 701, 1750};
    size_t count = 9;
    while (count < 48 && gaps[count - 1] < n) {
      gaps[count] = gaps[count - 1] * 9 / 4;
      ++count;
    }
    while (count-- > 0) {
      const size_t gap = gaps[count];
      if (gap >= n) continue;
      for (size_t i = gap; i < n; ++i) {
        T item(std::move(a[i]));
        size_t j = i;
        for (; j >= gap && less(item, a[j - gap]); j -= gap) a[j] = std::move(a[j - gap]);
        a[j] = std::move(item);
      }
    }
    size_t kept = n ? 1 : 0;
    for (size_t i = 1; i < n; ++i)
      if (less(a[kept - 1], a[i])) {
        if (kept != i) a[kept] = std::move(a[i]);
        ++kept;
      }
    while (m_items.size() > kept) m_items.pop_back();
  }

  vector_t m_items;
};
