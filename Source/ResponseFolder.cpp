#include "ResponseFolder.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace nuvar
{
namespace
{
namespace fs = std::filesystem;

struct FolderWalk
{
    juce::StringArray patterns = juce::StringArray::fromTokens (responseFilePatterns, ";", {});
    std::set<fs::path> visited; // the real (canonical) directories already read
    juce::StringArray found;
    int entriesLeft = maxResponseFolderEntries;

    bool matches (const juce::String& name) const
    {
        const bool ignoreCase = ! juce::File::areFileNamesCaseSensitive();
        for (const auto& pattern : patterns)
            if (name.matchesWildcard (pattern, ignoreCase))
                return true;
        return false;
    }

    // True the first time a directory's real path is seen; false for one
    // already read (a link to it, or to one of its parents) and for one whose
    // real path cannot be found.
    bool firstVisit (const fs::path& directory)
    {
        std::error_code error;
        const auto real = fs::canonical (directory, error);
        return ! error && visited.insert (real).second;
    }

    // One directory's entries in a fixed order, real folders before links,
    // each in name order: a folder that is also reached through a link keeps
    // its own name, and a folder reached by two links always the same one.
    std::vector<fs::directory_entry> readEntries (const fs::path& directory)
    {
        std::vector<fs::directory_entry> entries;
        if (entriesLeft <= 0)
            return entries;
        std::error_code error;
        fs::directory_iterator it (directory, fs::directory_options::skip_permission_denied, error);
        for (const fs::directory_iterator end; ! error && it != end && entriesLeft > 0; it.increment (error))
        {
            entries.push_back (*it);
            --entriesLeft;
        }
        auto isLink = [] (const fs::directory_entry& entry)
        {
            std::error_code linkError;
            return entry.is_symlink (linkError) || linkError;
        };
        std::sort (entries.begin(), entries.end(), [&] (const auto& a, const auto& b)
                   { return std::make_pair (isLink (a), a.path().filename()) < std::make_pair (isLink (b), b.path().filename()); });
        return entries;
    }

    void walk (const fs::path& directory, const juce::String& relative, int depth)
    {
        for (const auto& entry : readEntries (directory))
        {
            const auto name = juce::String (entry.path().filename().string());
            const auto path = relative.isEmpty() ? name : relative + juce::File::getSeparatorString() + name;
            std::error_code error;
            // Both tests follow links: a link to a file lists as a file, a
            // link to a folder is walked like one, devices and pipes never.
            if (entry.is_regular_file (error) && ! error)
            {
                if (matches (name))
                    found.add (path);
            }
            else if (depth < maxResponseFolderDepth && entry.is_directory (error) && ! error && firstVisit (entry.path()))
            {
                walk (entry.path(), path, depth + 1);
            }
        }
    }
};
} // namespace

juce::StringArray listResponseFiles (const juce::File& folder)
{
    FolderWalk walk;
    const fs::path root (folder.getFullPathName().toStdString());
    if (walk.firstVisit (root))
        walk.walk (root, {}, 0);
    walk.found.sort (true);
    return walk.found;
}
} // namespace nuvar
