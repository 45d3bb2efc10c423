/*
 * Registers services by type, keyed by std::type_index, holding a factory and at most one created
 * instance in an Entry and recording the order of registration. add stores the entry and, when the
 * service is Eager, creates it at once; get creates a Lazy instance on first lookup; created
 * reports without creating. Instances are held as QObject*, so each T must convert to QObject*.
 * The destructor walks the registration order backwards and deletes only Owned instances, leaving
 * Shared ones to their owner.
 */
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace vestrel {

// Services looked up by type; one instance each for the life of the registry.
// Eager entries are created when registered, lazy ones at first lookup.
class ServiceRegistry {
public:
    enum class Creation { Eager, Lazy };
    enum class Ownership { Shared, Owned };

    ServiceRegistry() = default;
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;
    ~ServiceRegistry() {
        // Torn down innermost first.
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
            Entry& entry = m_entries.at(*it);
            if (entry.ownership == Ownership::Owned)
                delete entry.instance;
        }
    }

    template <typename T>
    void add(Creation creation, Ownership ownership, std::function<T*()> factory) {
        const std::type_index key(typeid(T));
        // The factory result is stored as QObject*, and get casts it back to T*.
        m_entries[key] =
            Entry{[factory] { return static_cast<QObject*>(factory()); }, nullptr, ownership};
        m_order.push_back(key);
        // An Eager service is created after its entry is stored, so its factory can look up
        // services registered earlier.
        if (creation == Creation::Eager)
            get<T>();
    }

    template <typename T> T& get() {
        // at throws std::out_of_range for a type that was never added.
        Entry& entry = m_entries.at(std::type_index(typeid(T)));
        if (!entry.instance)
            entry.instance = entry.factory();
        return *static_cast<T*>(entry.instance);
    }

    template <typename T> bool created() const {
        auto it = m_entries.find(std::type_index(typeid(T)));
        // Reports whether an instance exists without running the factory.
        return it != m_entries.end() && it->second.instance;
    }

private:
    struct Entry {
        std::function<QObject*()> factory;
        QObject* instance = nullptr;
        Ownership ownership = Ownership::Shared;
    };
    std::map<std::type_index, Entry> m_entries;
    // Registration order, walked in reverse by the destructor.
    std::vector<std::type_index> m_order;
};

} // namespace vestrel
