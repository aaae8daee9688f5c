#pragma once

#include <map>
#include <string>

// The links this card publishes in the device directory, and only those.
namespace cardsim {

// Makes dir and its missing parents.
bool MakeDirectories(const std::string& dir, std::string* error);

class Links {
public:
    explicit Links(std::string dir) : m_dir(std::move(dir)) {}
    ~Links() { WithdrawAll(); }
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    // dir/name -> target; an old link of that name (left by a killed run) is replaced.
    bool Publish(const std::string& name, const std::string& target, std::string* error);

    // Removes dir/name if it still points where this card put it.
    void Withdraw(const std::string& name);

    void WithdrawAll();

    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
    std::map<std::string, std::string> m_published;
};

}  // namespace cardsim
