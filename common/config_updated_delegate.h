// Told that the configuration database was written (by this process or another); the
// subscriber reads again what it needs. Subscribed on a PersistenceManager.
#pragma once

class ConfigUpdatedDelegate {
public:
    virtual ~ConfigUpdatedDelegate() = default;

    // On the main queue, at most once a second per manager, after writes to the file.
    virtual void configUpdated() = 0;

    // Which subscription an unsubscription removes: by default the very same object.
    virtual bool isEqual(const ConfigUpdatedDelegate& other) const { return this == &other; }
};
