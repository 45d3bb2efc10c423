#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace vestrel {

// Small insertion-ordered map: setting an existing key keeps its position.
template <typename K, typename V> class OrderedMap {
public:
    using Entry = std::pair<K, V>;

    void set(const K& key, V value) {
        if (auto it = find(key); it != m_entries.end())
            it->second = std::move(value);
        else
            m_entries.emplace_back(key, std::move(value));
    }

    bool contains(const K& key) const { return find(key) != m_entries.end(); }

    std::optional<V> get(const K& key) const {
        auto it = find(key);
        if (it == m_entries.end())
            return std::nullopt;
        return it->second;
    }

    V value(const K& key, V fallback = V{}) const { return get(key).value_or(std::move(fallback)); }

    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

private:
    auto find(const K& key) {
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const Entry& e) { return e.first == key; });
    }
    auto find(const K& key) const {
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const Entry& e) { return e.first == key; });
    }

    std::vector<Entry> m_entries;
};

} // namespace vestrel
