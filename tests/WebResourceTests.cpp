// The resource provider: the root, query strings, the embedded files found by
// their last path segment, MIME types, and a development folder that never
// serves anything outside itself.
#include "TestHelpers.h"

#include "WebResources.h"

namespace
{
// Decodes a resource's bytes as UTF-8 so the tests can search its text; an empty optional gives an
// empty string, so a search for a non-empty piece then fails instead of dereferencing nothing.
juce::String text (const std::optional<juce::WebBrowserComponent::Resource>& resource)
{
    return resource ? juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), (int) resource->data.size())
                    : juce::String();
}
} // namespace

TEST (WebResources, EmbeddedFiles)
{
    // A default juce::File has an empty path, so every lookup in this test has no folder to read
    // and must come from the embedded files.
    const juce::File none;
    struct Case { const char* path; const char* mime; const char* contains; };
    // Each case is a path as the page asks for it, the MIME type expected and a piece of text the
    // data must hold; query strings and fragments ("?v=3", "?x=1#y") are dropped, "/" gives the
    // page, and "/anywhere/ui.js" is found by its last segment alone.
    for (const auto& c : { Case { "/", "text/html", "<html" }, Case { "/index.html", "text/html", "<html" },
                           Case { "/img/logo.png?v=3", "image/png", "PNG" }, Case { "/juce/index.js", "text/javascript", "getNativeFunction" },
                           Case { "/juce/check_native_interop.js", "text/javascript", "__JUCE__" },
                           Case { "/style.css", "text/css", "" }, Case { "/anywhere/ui.js?x=1#y", "text/javascript", "import" },
                           Case { "/fonts/digital-7.ttf", "font/ttf", "" }, Case { "/img/raster.mp4", "video/mp4", "" },
                           Case { "/img/background.jpg", "image/jpeg", "" }, Case { "/img/background-1x.jpg", "image/jpeg", "" },
                           Case { "/img/plate-1x.png", "image/png", "PNG" } })
    {
        const auto resource = nuvar::serveWebResourceFrom (none, c.path);
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, c.mime) << c.path;
        // More than 100 bytes, so an empty or cut-off embedded file fails even where the piece of
        // text is empty.
        EXPECT_GT (resource->data.size(), 100u) << c.path;
        EXPECT_TRUE (text (resource).contains (c.contains)) << c.path;
    }
    // index.js (the framework library) and index.html (the page) differ in their extension only.
    EXPECT_NE (text (nuvar::serveWebResourceFrom (none, "/juce/index.js")), text (nuvar::serveWebResourceFrom (none, "/index.html")));

    // Each must give nothing: a name with no embedded file, a name that differs only in letter
    // case (the lookup of embedded names keeps case, unlike the MIME table), a path ending in a
    // slash and a path that climbs above the root.
    for (const char* missing : { "/img/nothing.png", "/img/LOGO.PNG", "/img/", "/../index" })
        EXPECT_FALSE (nuvar::serveWebResourceFrom (none, missing).has_value()) << missing;
}

TEST (WebResources, MimeTable)
{
    struct Case { const char* extension; const char* mime; };
    // Extensions match whatever their letter case ("HTM", "PNG"); an unknown extension and the
    // empty one both fall back to application/octet-stream.
    for (const auto& c : { Case { "html", "text/html" }, Case { "HTM", "text/html" }, Case { "css", "text/css" },
                           Case { "js", "text/javascript" }, Case { "PNG", "image/png" }, Case { "jpeg", "image/jpeg" },
                           Case { "svg", "image/svg+xml" }, Case { "ttf", "font/ttf" }, Case { "woff", "font/woff" },
                           Case { "woff2", "font/woff2" }, Case { "mp4", "video/mp4" }, Case { "json", "application/json" },
                           Case { "wav", "application/octet-stream" }, Case { "", "application/octet-stream" } })
        EXPECT_STREQ (nuvar::mimeForExtension (c.extension), c.mime) << c.extension;
}

TEST (WebResources, DevelopmentFolderComesFirstAndStaysInside)
{
    halcyne_test::TempFolder temp;
    const auto dev = temp.file ("WebUI");
    dev.getChildFile ("img").createDirectory();
    dev.getChildFile ("index.html").replaceWithText ("<html>development page</html>");
    dev.getChildFile ("img/LOGO.PNG").replaceWithText ("capital letters");
    dev.getChildFile ("README").replaceWithText ("no extension");
    // A file beside the development folder, not inside it: the escaping paths below aim at it.
    temp.file ("secret.txt").replaceWithText ("outside the folder");

    // The folder's own index.html is served for the root ahead of the embedded page.
    EXPECT_EQ (text (nuvar::serveWebResourceFrom (dev, "/")), "<html>development page</html>");
    // On disk the name keeps the case it was written with, and the type still comes from its
    // extension without regard to case.
    const auto capital = nuvar::serveWebResourceFrom (dev, "/img/LOGO.PNG");
    ASSERT_TRUE (capital.has_value());
    EXPECT_EQ (capital->mimeType, "image/png");
    // A file without an extension gets the fallback type.
    EXPECT_EQ (nuvar::serveWebResourceFrom (dev, "/README")->mimeType, "application/octet-stream");
    // A name missing from the folder is looked up among the embedded files next.
    EXPECT_EQ (nuvar::serveWebResourceFrom (dev, "/img/logo.png")->mimeType, "image/png") << "falls through to the embedded file";

    // Whatever these paths return, it must not be the text of the file outside the folder.
    for (const char* escaping : { "/../secret.txt", "/img/../../secret.txt", "//etc/passwd" })
        EXPECT_FALSE (text (nuvar::serveWebResourceFrom (dev, escaping)).contains ("outside")) << escaping;
    // The parent-directory path gives nothing at all, not even an embedded file.
    EXPECT_FALSE (nuvar::serveWebResourceFrom (dev, "/../secret.txt").has_value());

    // A folder that does not exist: everything comes from the embedded files.
    EXPECT_TRUE (text (nuvar::serveWebResourceFrom (temp.file ("missing"), "/")).contains ("ui.js"));
}
