#pragma once

#include <QString>

// Makes an existing folder one in which this process cannot make files, and undoes it when it goes.
// File modes do not stop the superuser, so for root the folder is marked immutable instead (which
// needs a file system that supports the flag). Whether it worked is found out by trying.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const QString& folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // True when a file could not be made in the folder afterwards; `how` tells what failed otherwise.
    bool made() const { return made_; }
    QString how() const { return how_; }

private:
    QString folder_;
    bool immutable_ = false;
    bool modeChanged_ = false;
    bool made_ = false;
    QString how_;
};
