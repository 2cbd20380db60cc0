#pragma once

#include <QString>

#include <memory>

namespace vantle {

// Starting the application when the user logs in.
class LoginItem {
public:
    enum class Status { enabled, notRegistered };
    virtual ~LoginItem() = default;

    virtual Status status() const = 0;
    // False when the change could not be made; the status says what holds.
    virtual bool registerItem() = 0;
    virtual bool unregisterItem() = 0;

    static std::unique_ptr<LoginItem> createDefault();
};

// The XDG autostart entry "vantle-agent.desktop" in the user's autostart folder.
class AutostartLoginItem final : public LoginItem {
public:
    // `executable`: the program the entry starts (this one when empty).
    // The icon's theme name, as installed with the desktop entry.
    static constexpr char kIconName[] = "app.vantle.agent";

    explicit AutostartLoginItem(QString executable = {});

    Status status() const override;
    bool registerItem() override;
    bool unregisterItem() override;

    static QString entryPath();
    QByteArray entryText() const;

private:
    QString executable_;
};

} // namespace vantle
