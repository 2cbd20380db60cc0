#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vantle {

// The program clients the terminal hosts use, each found by its type: the
// owner hands in those it has, and a host that finds none of its own uses its
// default. Shared code carries them without knowing any of them, so a host's
// client stays in the host's folder. Copies share the clients.
class HostClients {
public:
    // A client the copies keep alive; found by the type it is handed in as.
    template <class Client> HostClients& add(std::shared_ptr<Client> client) {
        std::shared_ptr<void> held =
            std::const_pointer_cast<void>(std::static_pointer_cast<const void>(std::move(client)));
        const std::type_index type(typeid(Client));
        for (auto& [known, kept] : clients_) {
            if (known == type) {
                kept = std::move(held);
                return *this;
            }
        }
        clients_.emplace_back(type, std::move(held));
        return *this;
    }
    // A client its owner keeps alive past every copy.
    template <class Client> HostClients& borrow(Client& client) {
        return add(std::shared_ptr<Client>(std::shared_ptr<Client>(), &client));
    }
    // The client handed in as `Client`; none when there is none.
    template <class Client> Client* find() const {
        for (const auto& [type, client] : clients_) {
            if (type == typeid(Client))
                return static_cast<Client*>(client.get());
        }
        return nullptr;
    }

private:
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> clients_;
};

} // namespace vantle
