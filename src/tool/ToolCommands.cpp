/*
 * Runs the command-line tool: RunTool registers the picture formats, then hands the arguments to
 * info, convert or a command added through RegisterToolCommand, and returns the exit status, 0 or
 * 1 for the built-in ones. Convert checks its whole command line before it loads anything, then
 * works on one bitmap from reading to saving. Errors raised while reading or converting become one
 * line of text through HandledErrorText. CommandNeedsDrawing and DrawingToolPath do not run
 * commands: they tell whether a command line needs drawing and where the executable for it lies.
 */
#include "ToolCommands.h"

#include "ToolEffects.h"
#include "ToolTransforms.h"
#include "ToolWriters.h"
#include "formats/FormatRegistry.h"
#include "formats/JPEGImage.h"
#include "gif/GIFModule.h"
#include "platform/graphics/Picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char* const kUsage =
    "Usage: pixalto-tool info FILE...\n"
    "       pixalto-tool convert IN OUT [--24] [--effect NAME[=N]]... [--rotate 90|-90] [--mirror] [--flip]\n"
    "\n"
    "info     prints one line per file: FILE: WIDTHxHEIGHT CLASS PIXELFORMAT, or FILE: error: MESSAGE;\n"
    "         the exit status is 1 when any file failed.\n"
    "convert  reads IN through the viewer's format registry and writes OUT in the format of its extension.\n"
    "  --24               convert the picture to 24 bits per pixel\n"
    "  --effect NAME[=N]  apply an effect of the image display (repeatable)\n"
    "  --rotate 90|-90    turn a quarter turn clockwise (90) or counter-clockwise (-90)\n"
    "  --mirror           mirror left to right\n"
    "  --flip             flip upside down\n"
    "Transforms apply in the order given, after --24 and the effects.\n";

struct TRegisteredCommand {
    std::string Name;
    std::string Usage;
    TToolCommand Command;
};

// The list is built at the first call, so a command can register even while static objects of
// other files are still being initialised.
std::vector<TRegisteredCommand>& RegisteredCommands()
{
    static std::vector<TRegisteredCommand> commands;
    return commands;
}

// Joins the items with single spaces; an empty list reads "(none)".
std::string Extensions(const std::vector<std::string>& list)
{
    std::string text;
    for (const std::string& e : list)
        text += (text.empty() ? "" : " ") + e;
    return text.empty() ? "(none)" : text;
}

void PrintUsage(std::ostream& out)
{
    out << kUsage;
    for (const TRegisteredCommand& c : RegisteredCommands())
        out << "       pixalto-tool " << c.Usage << "\n";
    // An extension can be registered more than once, and is listed once, at its first place. The
    // formats must be registered before this runs, or the list lacks them.
    std::vector<std::string> read;
    for (const TFileFormat& f : TPicture::FileFormats())
        if (std::find(read.begin(), read.end(), f.Extension) == read.end())
            read.push_back(f.Extension);
    std::vector<std::string> written;
    for (const TToolWriter& w : ToolWriters())
        written.push_back(w.Extension);
    out << "Reads:  " << Extensions(read) << "\n";
    out << "Writes: " << Extensions(written) << "\n";
    out << "Effects: " << Extensions(ToolEffectNames()) << "\n";
}

// The loaded graphic as a bitmap in its own pixel format.
void LoadPicture(const std::string& fileName, TBitmap& bitmap)
{
    TPicture picture;
    picture.LoadFromFile(fileName);
    // A load can end without a graphic and without an exception; this turns that case into an
    // ordinary error.
    if (!picture.Graphic())
        throw Exception("no picture in " + fileName);
    bitmap.Assign(*picture.Graphic());
}

int Info(const std::vector<std::string>& files, std::ostream& out)
{
    bool ok = true;
    for (const std::string& f : files) {
        std::string line;
        // DescribeFile stands before && ok so that it runs for each file, even after a failure.
        // The other way round, the first bad file would stop the descriptions and its line would
        // be repeated for the rest.
        ok = DescribeFile(f, line) && ok;
        out << line << "\n";
    }
    return ok ? 0 : 1;
}

int Convert(const std::vector<std::string>& args, std::ostream& err)
{
    if (args.size() < 3) {
        err << "convert needs IN and OUT\n";
        return 1;
    }
    // args[0] is the command's name, so options start at index 3.
    const std::string& in = args[1];
    const std::string& out = args[2];
    bool to24 = false;
    std::vector<TToolEffect> effects;
    std::vector<TToolTransform> transforms;
    for (size_t i = 3; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--24") {
            to24 = true;
        } else if (a == "--mirror") {
            transforms.push_back(TToolTransform::Mirror);
        } else if (a == "--flip") {
            transforms.push_back(TToolTransform::Flip);
        } else if (a == "--rotate" && i + 1 < args.size() && (args[i + 1] == "90" || args[i + 1] == "-90")) {
            // ++i consumes the angle. A missing or different angle does not match this branch, and
            // --rotate is then reported as an unknown option.
            transforms.push_back(args[++i] == "90" ? TToolTransform::RotateClockwise
                                                   : TToolTransform::RotateCounterClockwise);
        } else if (a == "--effect" && i + 1 < args.size()) {
            const std::string effectArg = args[++i];
            TToolEffect effect;
            const size_t eq = effectArg.find('=');
            // Without '=' eq is npos and the whole argument is the name. NAME=5 gives the name
            // NAME and the value 5.
            effect.Name = effectArg.substr(0, eq);
            if (eq != std::string::npos) {
                const std::string value = effectArg.substr(eq + 1);
                char* end = nullptr;
                // strtol sets errno on overflow but does not clear it, so an older error would
                // make a good value look bad.
                errno = 0;
                const long v = std::strtol(value.c_str(), &end, 10);
                // *end catches trailing characters: "5x" stops at x and is refused, as is the
                // empty value of "NAME=". The limits also keep v within an int for the conversion
                // below.
                if (value.empty() || *end != 0 || errno != 0 || v < -1000000 || v > 1000000) {
                    err << "bad effect value: " << effectArg << "\n";
                    return 1;
                }
                effect.HasValue = true;
                effect.Value = int(v);
            }
            if (effect.Name.empty()) {
                err << "bad effect: " << effectArg << "\n";
                return 1;
            }
            effects.push_back(effect);
        } else {
            err << "unknown option: " << a << "\n";
            return 1;
        }
    }
    // Found before IN is read, so that an OUT without a writer fails without loading the picture.
    const TToolWriter* writer = ToolWriterFor(out, err);
    if (!writer)
        return 1;
    try {
        TBitmap picture;
        LoadPicture(in, picture);
        // The order is fixed whatever the order of the options: "--mirror --effect NAME --24"
        // converts to 24 bits, applies the effect, then mirrors. Only effects among themselves,
        // and transforms among themselves, follow the command line.
        if (to24)
            picture.SetPixelFormat(pf24bit);
        if (!effects.empty())
            ApplyToolEffects(picture, effects);
        for (TToolTransform t : transforms)
            ApplyToolTransform(picture, t);
        // Streams into a temporary file beside OUT, which replaces OUT only once it is complete.
        SavePictureFile(*writer, picture, out);
    } catch (const std::exception&) {
        // The line begins with IN even when it is the saving of OUT that failed.
        err << in << ": error: " << HandledErrorText() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

// Decides from the command's name and the extensions alone, without opening a file. For info and
// convert the answer is yes as soon as one input's format has a graphic that draws at any size.
bool CommandNeedsDrawing(const std::vector<std::string>& args)
{
    if (args.empty())
        return false;
    if (args[0] == "thumbnails" || args[0] == "report")
        return true;
    if (args[0] != "info" && args[0] != "convert")
        return false;
    // The search below reads the format list, which must be filled first, as this can be called
    // before RunTool.
    RegisterGIFModule();
    RegisterPictureFormats();
    // convert names one picture, info several.
    const size_t last = args[0] == "convert" ? std::min<size_t>(args.size(), 2) : args.size();
    // For convert, last is at most 2, so only IN at index 1 is looked at and OUT's extension does
    // not count. With no file named, the loop does not run.
    for (size_t i = 1; i < last; ++i) {
        const std::string extension = TPicture::LowerCase(TPicture::ExtractExtension(args[i]));
        const TFileFormat* format = nullptr;
        for (const TFileFormat& f : TPicture::FileFormats())
            if (f.Extension == extension)
                format = &f; // the newest registration wins
        // The class is asked through a new graphic of its own, with nothing loaded into it.
        if (format && format->GraphicClass.Create()->DrawsAtAnySize())
            return true;
    }
    return false;
}

// Gives the path of pixalto-tool-gui in the running executable's own directory, or an empty string
// when the link cannot be read or that file is not executable. From /usr/bin/pixalto-tool it gives
// /usr/bin/pixalto-tool-gui.
std::string DrawingToolPath()
{
    std::vector<char> self(4096);
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating zero, so the length comes from n.
    std::string path(self.data(), size_t(n));
    path = path.substr(0, path.rfind('/') + 1) + "pixalto-tool-gui";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// A name registered again replaces the earlier usage and command instead of adding a second entry.
// RunTool tests help, info and convert first, so a command registered under one of those names is
// listed in the usage but not run.
void RegisterToolCommand(const std::string& name, const std::string& usage, TToolCommand command)
{
    for (TRegisteredCommand& c : RegisteredCommands())
        if (c.Name == name) {
            c.Usage = usage;
            c.Command = command;
            return;
        }
    RegisteredCommands().push_back({name, usage, command});
}

// Call it only inside a catch block: it rethrows the exception being handled to find its type, and
// with none in flight the program terminates. An exception not derived from std::exception passes
// through to the caller.
std::string HandledErrorText()
{
    try {
        // bad_alloc derives from std::exception, so its handler has to come first to give the
        // plainer text.
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Sets line in both outcomes, to the description or to the error, and returns whether the file
// could be described. The exceptions thrown inside are caught at its end, so one bad file does not
// stop Info.
bool DescribeFile(const std::string& fileName, std::string& line)
{
    try {
        TPicture picture;
        picture.LoadFromFile(fileName);
        const TGraphic* graphic = picture.Graphic();
        if (!graphic)
            throw Exception("no picture");
        // A file read as a picture without pixels is no picture the user can see or convert.
        if (graphic->Empty() || graphic->Width() == 0 || graphic->Height() == 0)
            throw EInvalidGraphic(Format("Image vide (%dx%d)", graphic->Width(), graphic->Height()));
        // The cheap answers are tried first; the full conversion to a bitmap is left for graphics
        // that none of the other branches knows.
        TPixelFormat format;
        if (const auto* bitmap = dynamic_cast<const TBitmap*>(graphic)) {
            format = bitmap->PixelFormat();
        } else if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(graphic)) {
            format = jpeg->PixelFormat(); // saves a copy of what may be a very large picture
        } else if (graphic->DrawsAtAnySize()) {
            format = pf24bit; // a vector picture becomes 24-bit pixels; no need to draw it to say so
        } else {
            TBitmap converted;
            converted.Assign(*graphic);
            format = converted.PixelFormat();
        }
        line = fileName + ": " + std::to_string(graphic->Width()) + "x" + std::to_string(graphic->Height()) + " " +
               graphic->ClassName() + " " + PixelFormatName(format);
        return true;
    } catch (const std::exception&) {
        line = fileName + ": error: " + HandledErrorText();
    }
    return false;
}

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Comes before everything else, as even the usage text lists the formats.
    RegisterGIFModule();
    RegisterPictureFormats();
    if (args.empty()) {
        // No arguments is an error, so the usage goes to err with status 1; asked for by help, it
        // goes to out with status 0.
        PrintUsage(err);
        return 1;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintUsage(out);
        return 0;
    }
    if (args[0] == "info") {
        if (args.size() < 2) {
            err << "info needs at least one FILE\n";
            return 1;
        }
        // Info gets the files alone, while convert and the registered commands get all of args,
        // with the command's name at index 0.
        return Info(std::vector<std::string>(args.begin() + 1, args.end()), out);
    }
    if (args[0] == "convert")
        return Convert(args, err);
    for (const TRegisteredCommand& c : RegisteredCommands())
        if (c.Name == args[0])
            return c.Command(args, out, err);
    err << "unknown command: " << args[0] << "\n";
    PrintUsage(err);
    return 1;
}
