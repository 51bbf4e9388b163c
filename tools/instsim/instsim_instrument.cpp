/* instsim_instrument: the simulated instrument. See instsim_instrument.h.
 *
 * Most of a model's commands are settings: a set command stores fields, its query
 * ("?" added) answers them. Those are rows of one table (which models have the
 * command, what indexes it, the fields' types and ranges, the defaults), so that a
 * model's command set reads as a list. Readings, relays, digital inputs, analog
 * output levels, curve points and the autotune test have behaviour of their own
 * and are handled by name. */
#include "instsim_instrument.h"

#include <windows.h>

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>

namespace {

const double PI = 3.14159265358979323846;

/* Model families: the rows say which ones have a command. */
enum {
    // One bit per family, so a row can serve several models by OR-ing them, and find_setting tests
    // membership with a single AND.
    F218 = 1,
    F340 = 2,
    F350 = 4,
    F370 = 8,
    FOTHER = 16,
    // The OR of the five bits above (1+2+4+8+16 = 31). A new family needs the next free bit and
    // this sum raised with it, or the rows marked FALL would miss it.
    FALL = 31,
};

/* What the first argument of a setting names. */
enum Index {
    IX_NONE,   /* nothing: one instance; a query's arguments are ignored */
    IX_INPUT,  /* an input name of the model */
    IX_GROUP,  /* model 218's input group, A (inputs 1-4) or B (5-8) */
    IX_LOOP,   /* a control loop, 1..loops */
    IX_OUTPUT, /* an analog output, 1..outputs */
    IX_CURVE,  /* a curve slot, 1..curves */
};

// One row describes a command for both its forms: run_set parses against the formats, while
// run_query prints the stored fields in the same order. Code that picks fields by position, such
// as run_aout, relies on that order.
struct SettingRow {
    int families;
    const char *keyword;
    Index index;
    /* Blank-separated field types: i integer, f float, s text; an integer may
     * carry its range ("i0-5"). */
    const char *fields;
    int min_fields; /* a set command may leave out trailing fields down to this */
    // Comma-separated, one value for each field format. These pass through defaults_of without a
    // range check, so a default may be a value that a set command would be refused for.
    const char *defaults;
};

// A keyword may have several rows when models differ in its shape, but their family bits must not
// overlap, because find_setting stops at the first match. For instance PID takes a loop number
// first on the 340 and 350, and starts directly with its three numbers on the 370.
const SettingRow SETTINGS[] = {
    /* inputs */
    {F218, "INTYPE", IX_GROUP, "i0-15", 1, "2"},
    {F340, "INTYPE", IX_INPUT, "i0-15 i1-3 i1-2 i i", 1, "1,1,1,0,1"},
    {F350, "INTYPE", IX_INPUT, "i0-15 i0-1 i i i1-3 i", 6, "1,0,0,0,1,0"},
    {F218 | F340 | F350 | FOTHER, "INCRV", IX_INPUT, "i0-60", 1, "1"},
    {F218 | F340 | F350 | FOTHER, "FILTER", IX_INPUT, "i0-1 i i", 1, "0,8,10"},
    {F370, "FILTER", IX_INPUT, "i0-1 i i", 1, "0,5,10"},
    {F340, "INSET", IX_INPUT, "i0-1 i", 1, "1,1"},
    {F370, "INSET", IX_INPUT, "i0-1 i i i i", 5, "1,10,3,0,2"},
    {F370, "RDGRNG", IX_INPUT, "i i i i i", 5, "0,1,1,0,0"},
    /* control loops */
    {F340, "CDISP", IX_LOOP, "i f i i", 4, "1,25.0,1,0"},
    {F340, "CFILT", IX_LOOP, "i0-1", 1, "0"},
    {F340, "CLIMIT", IX_LOOP, "f f f i1-5 i", 5, "475.0,10.0,10.0,5,5"},
    {F340, "CLIMI", IX_NONE, "f", 1, "1.5"},
    {F340, "CSET", IX_LOOP, "s i i i", 4, "A,1,1,0"},
    {F350 | F370 | FOTHER, "CSET", IX_NONE, "i i i i i i f", 7, "1,0,1,0,1,8,100.0"},
    {F340, "CMODE", IX_LOOP, "i1-6", 1, "1"},
    {F370 | FOTHER, "CMODE", IX_NONE, "i1-4", 1, "1"},
    {F350, "OUTMODE", IX_LOOP, "i0-5 i0-8 i0-1", 3, "1,1,0"},
    {F350, "HTRSET", IX_LOOP, "f i0-4 f i1-2", 4, "25.0,2,1.0,1"},
    {F340, "RANGE", IX_NONE, "i0-5", 1, "0"},
    {F350, "RANGE", IX_LOOP, "i0-5", 1, "0"},
    {F370 | FOTHER, "HTRRNG", IX_NONE, "i0-8", 1, "0"},
    {F340 | F350, "PID", IX_LOOP, "f f f", 3, "50.0,20.0,0.0"},
    {F370 | FOTHER, "PID", IX_NONE, "f f f", 3, "50.0,20.0,0.0"},
    {F340 | F350, "RAMP", IX_LOOP, "i0-1 f", 2, "0,1.0"},
    {F370 | FOTHER, "RAMP", IX_NONE, "i0-1 f", 2, "0,1.0"},
    {F340 | F350, "SETP", IX_LOOP, "f", 1, "0.0"},
    {F370 | FOTHER, "SETP", IX_NONE, "f", 1, "0.0"},
    /* model 350's outputs 1-4 are its loops' outputs: one MOUT for both */
    {F340 | F350, "MOUT", IX_LOOP, "f", 1, "0.0"},
    {F370 | FOTHER, "MOUT", IX_NONE, "f", 1, "0.0"},
    {F350, "ATUNE", IX_LOOP, "i0-2", 1, "0"},
    /* analog outputs: bipolar, mode (0 off, 1 input, 2 manual, 3 loop), input,
     * source, high, low, manual value */
    {F218 | F340 | F370 | FOTHER, "ANALOG", IX_OUTPUT, "i0-1 i0-3 s s f f f", 7, "0,2,A,1,100.0,0.0,0.0"},
    {F350, "ANALOG", IX_OUTPUT, "i i f f i0-1", 5, "1,1,100.0,0.0,0"},
    /* digital outputs: 340 mode and word, 370 word */
    {F340, "DOUT", IX_NONE, "i0-3 i0-31", 2, "0,0"},
    {F370, "DOUT", IX_NONE, "i0-31", 1, "0"},
    /* remote/local: 0 local, 1 remote, 2 remote with local lock-out */
    {FALL, "MODE", IX_NONE, "i0-2", 1, "0"},
    /* curve headers: name, serial number, format 1-5, setpoint limit, coefficient */
    {FALL, "CRVHDR", IX_CURVE, "s s i1-5 f i1-2", 5, ",,0,0.0,0"},
};

// Numbers of both types are held as a double and printed again from it, so a query answers in the
// instrument's format rather than in the sender's spelling: "050" for an integer comes back as
// "50".
struct Field {
    char type;      /* 'i', 'f', 's' */
    double number;  /* i and f */
    std::string text;
};

// The limits lo and hi are inclusive and count only when ranged is set; without it an integer
// field takes whatever fits a long.
struct FieldFormat {
    char type;
    bool ranged;
    long lo, hi;
};

// The input and alarm type are stored for the query alone; no alarm is worked out from the
// readings. The alarm state comes from inst_set_relay_alarm.
struct Relay {
    int mode;           /* by model; see relay_state */
    std::string input;  /* the alarm's input */
    int alarm_type;
    int manual;         /* model 340's manual state */
    int alarm;          /* the state the instrument's alarm gives it */
};

struct Input {
    std::string name;
    double kelvin, sensor, power;
    int status;
};

// Point n of a curve sits at index n-1 of its vector in g_inst.curves.
struct CurvePoint {
    double units, temperature;
};

// The counts are the upper limits for the numbers commands may name, and number_in checks against
// them. A count of 0, like the loops of model 218, makes every such number invalid.
struct Model {
    int number;
    int family;
    int loops, outputs, relays, curves;
};

// The one simulated instrument, shared by all functions here. None of them takes a lock, so calls
// must not overlap. Until inst_reset has run, the family is 0 and matches no row, and commands
// other than *IDN? get no answer.
struct {
    Model model;
    int live;
    DWORD start;
    std::vector<Input> inputs;
    // Filled lazily: an entry appears with the row's defaults when it is first asked for or set,
    // so clearing the map is enough to restore them.
    std::map<std::string, std::vector<Field>> settings; /* "KEYWORD/index" */
    std::vector<Relay> relays;
    std::vector<double> analog_levels;
    std::map<int, std::vector<CurvePoint>> curves;
    int digital_inputs;
    std::string tune; /* "" = follow ATUNE */
} g_inst;

// A number without a case of its own keeps that number for *IDN? and the error texts, but behaves
// as FOTHER with one loop and two inputs.
Model model_of(int number)
{
    switch (number) {
    case 218: return {number, F218, 0, 2, 8, 28};
    case 340: return {number, F340, 2, 2, 2, 60};
    case 350: return {number, F350, 4, 4, 2, 59};
    case 370: return {number, F370, 1, 2, 2, 20};
    default: return {number, FOTHER, 1, 2, 2, 20};
    }
}

// The names must be in upper case, since find_input raises the name it looks for and then compares
// exactly. Their order fixes each input's position, and with it the starting values and the phase
// of the ripple.
std::vector<std::string> input_names(int family)
{
    switch (family) {
    case F218: return {"1", "2", "3", "4", "5", "6", "7", "8"};
    case F340: return {"A", "B", "C1", "C2", "C3", "C4", "D1", "D2", "D3", "D4"};
    case F350: return {"A", "B", "C", "D", "D1", "D2", "D3", "D4", "D5"};
    case F370: {
        std::vector<std::string> v;
        for (int i = 1; i <= 16; i++)
            v.push_back(std::to_string(i));
        return v;
    }
    default: return {"A", "B"};
    }
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Blank text gives no fields at all, while an empty place between commas counts as a field: "1,,3"
// gives "1", "" and "3". This difference lets the callers tell a missing argument from an empty
// one.
std::vector<std::string> split_fields(const std::string &rest)
{
    std::vector<std::string> out;
    if (trim(rest).empty())
        return out;
    size_t start = 0;
    for (;;) {
        size_t comma = rest.find(',', start);
        out.push_back(trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

// Turns a row's format text into a list. "i0-15 i" becomes a ranged integer with limits 0 and 15,
// then an unranged one. A single number after the letter, as in "i3", would set both limits to it.
std::vector<FieldFormat> field_specs(const char *fields)
{
    std::vector<FieldFormat> formats;
    const char *p = fields;
    while (*p) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        FieldFormat f = {*p++, false, 0, 0};
        if (isdigit((unsigned char)*p)) {
            char *end;
            f.ranged = true;
            f.lo = strtol(p, &end, 10);
            f.hi = *end == '-' ? strtol(end + 1, &end, 10) : f.lo;
            p = end;
        }
        formats.push_back(f);
    }
    return formats;
}

// Returns 0 only when the whole text is one decimal number: "12x" stops at the x, and a number too
// large for a long sets errno. errno is cleared first because strtol does not reset it on success.
int parse_int(const std::string &s, long &v)
{
    char *end;
    errno = 0;
    v = strtol(s.c_str(), &end, 10);
    return s.empty() || *end || errno ? -1 : 0;
}

// The isfinite test is needed because strtod also accepts "inf" and "nan", which would otherwise
// be stored and spread into the replies.
int parse_real(const std::string &s, double &v)
{
    char *end;
    errno = 0;
    v = strtod(s.c_str(), &end);
    return s.empty() || *end || errno || !isfinite(v) ? -1 : 0;
}

/* One field of a set command checked against its format; -1 when the instrument
 * would refuse it. */
int parse_field(const FieldFormat &format, const std::string &text, Field &out)
{
    out.type = format.type;
    out.text = text;
    out.number = 0;
    if (format.type == 's')
        return 0;
    if (format.type == 'f')
        return parse_real(text, out.number);
    long v;
    if (parse_int(text, v) != 0 || (format.ranged && (v < format.lo || v > format.hi)))
        return -1;
    out.number = (double)v;
    return 0;
}

std::string format_real(double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%+.4f", v);
    return buf;
}

// Text fields are given back as they were stored, floats with a sign and four decimals ("50.0" is
// answered as "+50.0000"), and integers without a sign unless negative.
std::string format_field(const Field &f)
{
    if (f.type == 's')
        return f.text;
    if (f.type == 'f')
        return format_real(f.number);
    return std::to_string((long)f.number);
}

std::string join(const std::vector<Field> &fields)
{
    std::string out;
    for (size_t i = 0; i < fields.size(); i++)
        out += (i ? "," : "") + format_field(fields[i]);
    return out;
}

// The result depends on the current model, so a row must not be kept across inst_reset. Null means
// the model does not have the command.
const SettingRow *find_setting(const std::string &keyword)
{
    for (const SettingRow &row : SETTINGS)
        if ((row.families & g_inst.model.family) && keyword == row.keyword)
            return &row;
    return nullptr;
}

// The pointer leads into g_inst.inputs and is valid until inst_reset refills that vector. Case is
// ignored: "c1" finds C1.
Input *find_input(const std::string &name)
{
    std::string n = upper(name);
    for (Input &in : g_inst.inputs)
        if (in.name == n)
            return &in;
    return nullptr;
}

/* A number argument within 1..count; -1 when it is not one. */
int number_in(const std::string &text, int count)
{
    long v;
    return parse_int(text, v) == 0 && v >= 1 && v <= count ? (int)v : -1;
}

/* The instance key of a setting from its index argument; "" when the argument
 * names nothing the model has. */
std::string instance(const SettingRow &row, const std::string &arg)
{
    std::string key = std::string(row.keyword) + "/";
    int n;
    switch (row.index) {
    case IX_NONE: return key;
    case IX_INPUT: return find_input(arg) ? key + upper(arg) : "";
    case IX_GROUP: return upper(arg) == "A" || upper(arg) == "B" ? key + upper(arg) : "";
    case IX_LOOP: n = number_in(arg, g_inst.model.loops); break;
    case IX_OUTPUT: n = number_in(arg, g_inst.model.outputs); break;
    case IX_CURVE: n = number_in(arg, g_inst.model.curves); break;
    default: return "";
    }
    // An index out of range yields the empty key, which run_set and run_query take as a command to
    // ignore.
    return n < 0 ? "" : key + std::to_string(n);
}

// Sizes the list by the formats, not by the default text, so that stored fields can be reached by
// each index the row declares. A default that is left out becomes empty text and the number 0.
std::vector<Field> defaults_of(const SettingRow &row, const std::string &key)
{
    std::vector<FieldFormat> formats = field_specs(row.fields);
    std::vector<std::string> texts = split_fields(row.defaults);
    std::vector<Field> fields(formats.size());
    for (size_t i = 0; i < formats.size(); i++) {
        fields[i].type = formats[i].type;
        fields[i].text = i < texts.size() ? texts[i] : "";
        fields[i].number = atof(fields[i].text.c_str());
    }
    /* The second loop of model 340 controls with input B by default. */
    if (key == "CSET/2" && g_inst.model.family == F340)
        fields[0].text = "B";
    return fields;
}

// The reference stays good while other settings are added, because a std::map does not move its
// elements. It ends when the map is cleared by inst_reset. The key must be a valid one from
// instance, not the empty string.
std::vector<Field> &setting(const SettingRow &row, const std::string &key)
{
    auto it = g_inst.settings.find(key);
    if (it == g_inst.settings.end())
        it = g_inst.settings.emplace(key, defaults_of(row, key)).first;
    return it->second;
}

/* A set command: every field checked first, then the leading fields stored. */
void run_set(const SettingRow &row, const std::vector<std::string> &args)
{
    // For an indexed row the first argument names the instance and is not counted as a field.
    size_t first = row.index == IX_NONE ? 0 : 1;
    if (args.size() < first)
        return;
    std::string key = instance(row, first ? args[0] : "");
    std::vector<FieldFormat> formats = field_specs(row.fields);
    // The test above keeps this unsigned subtraction from wrapping when an indexed command has no
    // arguments.
    size_t count = args.size() - first;
    if (key.empty() || count < (size_t)row.min_fields || count > formats.size())
        return;
    // Parsing goes into a separate list, so a bad later field leaves the stored setting untouched
    // instead of half changed.
    std::vector<Field> parsed(count);
    for (size_t i = 0; i < count; i++)
        if (parse_field(formats[i], args[first + i], parsed[i]) != 0)
            return;
    // Trailing fields that were left out keep their stored values. On a fresh model 340, "INTYPE
    // A,2" changes the first field only, and "INTYPE? A" then answers "2,1,1,0,1".
    std::vector<Field> &stored = setting(row, key);
    for (size_t i = 0; i < count; i++)
        stored[i] = parsed[i];
}

// Returns 1 with a reply, or 0 when the index names nothing. An indexed query without an argument
// passes "" as its index, which matches no instance and so gets no answer.
int run_query(const SettingRow &row, const std::vector<std::string> &args, std::string &reply)
{
    std::string key = instance(row, row.index == IX_NONE || args.empty() ? "" : args[0]);
    if (key.empty())
        return 0;
    reply = join(setting(row, key));
    return 1;
}

/* The ripple of a live reading: at most 0.2 % around the set value, a period of
 * 20 s, each input in its own phase so that a view shows them move apart. */
double live_factor(size_t input_index)
{
    if (!g_inst.live)
        return 1.0;
    // The unsigned difference stays right when the tick count wraps to zero. As an example, 5 s
    // after the reset the first input is at a quarter period, so the factor is 1.002 and 10 K
    // reads as 10.02 K.
    double t = (GetTickCount() - g_inst.start) / 1000.0;
    return 1.0 + 0.002 * sin(2 * PI * (t / 20.0 + input_index / 7.0));
}

// Returns 0, leaving the command unanswered, for an unknown input or a reading the model lacks.
// RDGST? is handled before the model is looked at, so all models answer it.
int run_reading(const std::string &keyword, const std::vector<std::string> &args, std::string &reply)
{
    Input *in = args.empty() ? nullptr : find_input(args[0]);
    if (!in)
        return 0;
    if (keyword == "RDGST?") {
        char buf[16];
        snprintf(buf, sizeof buf, "%03d", in->status);
        reply = buf;
        return 1;
    }
    // Model 370 has its own keywords for kelvin and sensor readings, and answers with an exponent:
    // 10 K is "+1.0000E+01" there and "+10.0000" elsewhere.
    bool m370 = g_inst.model.family == F370;
    // The input's index is its distance from the start of the vector, which holds because
    // find_input points into that same vector.
    double factor = live_factor((size_t)(in - g_inst.inputs.data())), v;
    if (keyword == (m370 ? "RDGK?" : "KRDG?"))
        v = in->kelvin * factor;
    else if (!m370 && keyword == "CRDG?")
        v = in->kelvin * factor - 273.15;
    else if (keyword == (m370 ? "RDGR?" : "SRDG?"))
        v = in->sensor * factor;
    else if (m370 && keyword == "RDGPWR?")
        v = in->power * factor;
    else
        return 0;
    char buf[64];
    snprintf(buf, sizeof buf, m370 ? "%+.4E" : "%+.4f", v);
    reply = buf;
    return 1;
}

/* Relay modes: model 340 0 off, 1 alarms, 2 manual (with its state); the other
 * models 0 off, 1 on, 2 alarms. */
int relay_state(const Relay &r)
{
    if (g_inst.model.family == F340)
        return r.mode == 2 ? r.manual : r.mode == 1 ? r.alarm : 0;
    return r.mode == 1 ? 1 : r.mode == 2 ? r.alarm : 0;
}

Relay *find_relay(const std::string &arg)
{
    int n = number_in(arg, g_inst.model.relays);
    return n < 0 ? nullptr : &g_inst.relays[(size_t)n - 1];
}

// Checks all arguments before storing the first, so a refused command changes nothing. Model 340
// takes a relay, a mode and an optional manual state; the others take a relay and a mode, or those
// two with an alarm input and type.
void run_relay_set(const std::vector<std::string> &args)
{
    Relay *r = args.empty() ? nullptr : find_relay(args[0]);
    long mode, value;
    if (!r || args.size() < 2 || parse_int(args[1], mode) != 0 || mode < 0 || mode > 2)
        return;
    if (g_inst.model.family == F340) {
        if (args.size() > 3 || (args.size() == 3 && (parse_int(args[2], value) != 0 || value < 0 || value > 1)))
            return;
        // Without a third argument the earlier manual state is kept, and it takes effect again
        // when mode 2 is chosen.
        r->mode = (int)mode;
        if (args.size() == 3)
            r->manual = (int)value;
        return;
    }
    if (args.size() == 2) {
        r->mode = (int)mode;
        return;
    }
    if (args.size() != 4 || parse_int(args[3], value) != 0 || value < 0 || value > 2)
        return;
    r->mode = (int)mode;
    // The input is kept as sent, without a look-up, and the query returns it in the same spelling.
    r->input = args[2];
    r->alarm_type = (int)value;
}

int run_relay_query(const std::string &keyword, const std::vector<std::string> &args, std::string &reply)
{
    // Without an argument, model 218 packs all its relays into one word with relay 1 in bit 0:
    // relays 1 and 3 active give 1 + 4 = 5. With an argument, RELAYST? answers for that one relay
    // on the other models too.
    if (keyword == "RELAYST?" && args.empty()) {
        if (g_inst.model.family != F218)
            return 0;
        int word = 0;
        for (size_t i = 0; i < g_inst.relays.size(); i++)
            word |= relay_state(g_inst.relays[i]) << i;
        reply = std::to_string(word);
        return 1;
    }
    Relay *r = args.empty() ? nullptr : find_relay(args[0]);
    if (!r)
        return 0;
    if (keyword == "RELAYST?")
        reply = std::to_string(relay_state(*r));
    else if (g_inst.model.family == F340)
        reply = std::to_string(r->mode) + "," + std::to_string(r->manual);
    else
        reply = std::to_string(r->mode) + "," + (r->input.empty() ? "0" : r->input) + "," + std::to_string(r->alarm_type);
    return 1;
}

/* AOUT?: the manual value in manual mode, 0 when off, else the level the
 * control protocol gave (what the loop or the input drives). */
int run_aout(const std::vector<std::string> &args, std::string &reply)
{
    const SettingRow *row = find_setting("ANALOG");
    int n = args.empty() ? -1 : number_in(args[0], g_inst.model.outputs);
    if (!row || n < 0)
        return 0;
    // The positions below, 1 for the mode and 6 for the manual value, belong to the seven-field
    // ANALOG row. Model 350's row has five fields in another order, which is why inst_run does not
    // send that model here.
    const std::vector<Field> &analog = setting(*row, instance(*row, args[0]));
    int mode = (int)analog[1].number;
    reply = format_real(mode == 2 ? analog[6].number : mode == 0 ? 0.0 : g_inst.analog_levels[(size_t)n - 1]);
    return 1;
}

/* TUNTEST?: "tuning, loop" of the first loop that ATUNE started, unless the
 * control protocol fixed the pair. */
int run_tuntest(std::string &reply)
{
    if (!g_inst.tune.empty()) {
        reply = g_inst.tune;
        return 1;
    }
    const SettingRow *row = find_setting("ATUNE");
    // The row test in the loop condition covers models without ATUNE, for which the answer is
    // "0,0". On model 350, "ATUNE 3,1" makes the reply "1,3" as long as loops 1 and 2 are at 0.
    for (int loop = 1; row && loop <= g_inst.model.loops; loop++) {
        if (setting(*row, instance(*row, std::to_string(loop)))[0].number != 0) {
            reply = "1," + std::to_string(loop);
            return 1;
        }
    }
    reply = "0,0";
    return 1;
}

// Serves both CRVPT forms. The set form returns 0 even when it succeeds, since a set command has
// no reply; the return value tells whether there is an answer, not whether the point was stored.
int run_curve_point(bool query, const std::vector<std::string> &args, std::string &reply)
{
    int curve = args.empty() ? -1 : number_in(args[0], g_inst.model.curves);
    int point = args.size() < 2 ? -1 : number_in(args[1], 200);
    if (curve < 0 || point < 0)
        return 0;
    std::vector<CurvePoint> &points = g_inst.curves[curve];
    if (query) {
        // A valid point number past the end of the curve reads as "0.00000,0.000" rather than
        // going unanswered, and the curve is not lengthened by the query.
        CurvePoint p = (size_t)point <= points.size() ? points[(size_t)point - 1] : CurvePoint{0, 0};
        char buf[64];
        snprintf(buf, sizeof buf, "%.5f,%.3f", p.units, p.temperature);
        reply = buf;
        return 1;
    }
    double units, temperature;
    if (args.size() != 4 || parse_real(args[2], units) != 0 || parse_real(args[3], temperature) != 0)
        return 0;
    // Points may arrive in any order. Writing point 6 of a four-point curve lengthens it to six,
    // with point 5 at zero until it is sent.
    if ((size_t)point > points.size())
        points.resize((size_t)point, CurvePoint{0, 0});
    points[(size_t)point - 1] = {units, temperature};
    return 0;
}

void run_curve_delete(const std::vector<std::string> &args)
{
    int curve = args.empty() ? -1 : number_in(args[0], g_inst.model.curves);
    const SettingRow *row = find_setting("CRVHDR");
    if (curve < 0 || !row)
        return;
    // Points and header live in two maps and must go together. The header returns to the row's
    // defaults, also for a slot that held a standard curve; those come back with inst_reset.
    g_inst.curves.erase(curve);
    std::string key = instance(*row, args[0]);
    g_inst.settings[key] = defaults_of(*row, key);
}

/* The standard curves in the first slots, with a few points each, so that a curve
 * can be read back from a fresh instrument. */
void load_standard_curves()
{
    static const struct {
        int slot;
        const char *header;
    } standard[] = {
        {1, "DT-470,STANDARD,2,475.0,1"},
        {2, "DT-500,STANDARD,2,365.0,1"},
        {3, "CTI DIODE,STANDARD,2,475.0,1"},
        {4, "DT-670,STANDARD,2,500.0,1"},
        {6, "PT-100,STANDARD,3,800.0,2"},
        {7, "PT-1000,STANDARD,3,800.0,2"},
    };
    // The CRVHDR row is marked FALL, so it exists for each family model_of can give. The model
    // must therefore be set before this runs.
    const SettingRow *row = find_setting("CRVHDR");
    for (const auto &c : standard) {
        std::string key = instance(*row, std::to_string(c.slot));
        if (key.empty())
            continue;
        std::vector<FieldFormat> formats = field_specs(row->fields);
        std::vector<std::string> texts = split_fields(c.header);
        std::vector<Field> fields(formats.size());
        // The result is not checked, so a header added above must have all five fields and fit the
        // row's formats; with fewer, texts[i] would be read past its end.
        for (size_t i = 0; i < formats.size(); i++)
            parse_field(formats[i], texts[i], fields[i]);
        g_inst.settings[key] = fields;
        g_inst.curves[c.slot] = {{0.09, 475.0}, {0.5, 300.0}, {1.1, 77.0}, {1.6, 4.2}};
    }
}

} // namespace

// The model comes first because the input names, the vector sizes and the standard curves depend
// on it. The curves come last, since they write into the maps cleared above. The live switch is
// not touched and keeps its state over a reset.
void inst_reset(int model)
{
    g_inst.model = model_of(model);
    g_inst.start = GetTickCount();
    g_inst.settings.clear();
    g_inst.curves.clear();
    g_inst.inputs.clear();
    std::vector<std::string> names = input_names(g_inst.model.family);
    for (size_t i = 0; i < names.size(); i++) /* distinct values catch a mixed-up input */
        g_inst.inputs.push_back({names[i], 10.0 + (double)i, 100.0 + (double)i, 1e-9 * (double)(i + 1), 0});
    g_inst.relays.assign((size_t)g_inst.model.relays, Relay{0, "", 0, 0, 0});
    g_inst.analog_levels.assign((size_t)g_inst.model.outputs, 0.0);
    g_inst.digital_inputs = 0;
    g_inst.tune.clear();
    load_standard_curves();
}

int inst_model(void) { return g_inst.model.number; }

// Acts from the next reading on. The ripple's time runs from inst_reset, not from this call, so
// switching it on can make a reading jump to the current phase.
void inst_live(int on) { g_inst.live = on; }

// The keyword ends at the first character that is not a letter or '*', with one '?' taken along:
// "krdg? a" gives "KRDG?". It has the same length as the text it came from, and inst_run relies on
// that to cut off the arguments.
std::string inst_keyword(const std::string &command)
{
    std::string s = trim(command);
    size_t i = 0;
    while (i < s.size() && (isalpha((unsigned char)s[i]) || s[i] == '*'))
        i++;
    if (i < s.size() && s[i] == '?')
        i++;
    return upper(s.substr(0, i));
}

// Returns 1 with the reply filled, or 0 with an empty reply for set commands and for anything
// refused or unknown, so the sender is not told of an error. Commands with behaviour of their own
// are tried first, the table last.
int inst_run(const std::string &command, std::string &reply)
{
    reply.clear();
    std::string keyword = inst_keyword(command);
    // The command must be trimmed here as in inst_keyword, or leading blanks would shift the cut
    // into the keyword.
    std::vector<std::string> args = split_fields(trim(command).substr(keyword.size()));
    bool query = !keyword.empty() && keyword.back() == '?';
    std::string base = query ? keyword.substr(0, keyword.size() - 1) : keyword;
    int family = g_inst.model.family;

    if (keyword == "*IDN?") {
        reply = "CRYOSIM,MODEL" + std::to_string(g_inst.model.number) + ",SIM00001,1.0";
        return 1;
    }
    if (keyword == "RDGST?" || keyword == "KRDG?" || keyword == "CRDG?" || keyword == "SRDG?" ||
        keyword == "RDGK?" || keyword == "RDGR?" || keyword == "RDGPWR?")
        return run_reading(keyword, args, reply);
    // RELAYST? is a query by its '?', so the set branch below is reached by a plain RELAY alone.
    if (base == "RELAY" || keyword == "RELAYST?") {
        if (!query) {
            run_relay_set(args);
            return 0;
        }
        return run_relay_query(keyword, args, reply);
    }
    if (keyword == "DIOST?" && family == F340) {
        const SettingRow *dout = find_setting("DOUT");
        // "DOUT/" is the key that instance builds for a row without an index, so this reads the
        // same entry that DOUT sets. Field 1 is the output word in model 340's row; model 370's
        // DOUT has just one field, hence the family test.
        reply = std::to_string(g_inst.digital_inputs) + "," + std::to_string((long)setting(*dout, "DOUT/")[1].number);
        return 1;
    }
    if (keyword == "AOUT?" && family != F350)
        return run_aout(args, reply);
    if (keyword == "TUNTEST?" && family == F350)
        return run_tuntest(reply);
    if (base == "CRVPT")
        return run_curve_point(query, args, reply);
    if (keyword == "CRVDEL") {
        run_curve_delete(args);
        return 0;
    }
    const SettingRow *row = find_setting(base);
    if (!row)
        return 0; /* ABORT and every command the model does not have */
    if (query)
        return run_query(*row, args, reply);
    run_set(*row, args);
    return 0;
}

// Stores the base value that live_factor ripples around. The three kinds are independent: a new
// kelvin value does not move the sensor value through a curve.
int inst_set_reading(const std::string &input, const std::string &kind, double value, std::string &err)
{
    Input *in = find_input(input);
    if (!in) {
        err = "model " + std::to_string(g_inst.model.number) + " has no input " + input;
        return -1;
    }
    if (kind == "kelvin")
        in->kelvin = value;
    else if (kind == "sensor")
        in->sensor = value;
    else if (kind == "power")
        in->power = value;
    else {
        err = "reading kinds are kelvin, sensor, power";
        return -1;
    }
    return 0;
}

int inst_set_status(const std::string &input, int status, std::string &err)
{
    Input *in = find_input(input);
    if (!in) {
        err = "model " + std::to_string(g_inst.model.number) + " has no input " + input;
        return -1;
    }
    // The status is reported by RDGST? as at least three digits, 5 as "005", and has no effect on
    // the other readings.
    in->status = status;
    return 0;
}

void inst_set_digital_inputs(int word) { g_inst.digital_inputs = word; }

int inst_set_relay_alarm(int relay, int state, std::string &err)
{
    if (relay < 1 || relay > g_inst.model.relays) {
        err = "model " + std::to_string(g_inst.model.number) + " has relays 1.." + std::to_string(g_inst.model.relays);
        return -1;
    }
    // The state shows in RELAYST? only while the relay follows its alarm, which is mode 1 on model
    // 340 and mode 2 on the others. In other modes it is kept for later.
    g_inst.relays[(size_t)relay - 1].alarm = state ? 1 : 0;
    return 0;
}

int inst_set_analog_level(int output, double percent, std::string &err)
{
    if (output < 1 || output > g_inst.model.outputs) {
        err = "model " + std::to_string(g_inst.model.number) + " has outputs 1.." + std::to_string(g_inst.model.outputs);
        return -1;
    }
    // AOUT? gives this level in modes other than 0 (off) and 2 (manual). Fresh outputs start in
    // manual mode, so the level stays hidden until ANALOG changes the mode.
    g_inst.analog_levels[(size_t)output - 1] = percent;
    return 0;
}

int inst_set_tune(const std::string &pair, std::string &err)
{
    long a, b;
    std::vector<std::string> f = split_fields(pair);
    // The empty string is let through because it ends a fixed pair and lets TUNTEST? follow ATUNE
    // again. A valid pair is kept and answered exactly as it was given.
    if (!pair.empty() && (f.size() != 2 || parse_int(f[0], a) != 0 || parse_int(f[1], b) != 0)) {
        err = "a tune pair is two integers 'a,b'";
        return -1;
    }
    g_inst.tune = pair;
    return 0;
}

// Gives the control side a whole curve at once. A valid slot without points is a success with the
// header and an empty list; -1 means that the model has no such slot.
int inst_curve(int slot, std::string &header, std::vector<std::string> &points, std::string &err)
{
    const SettingRow *row = find_setting("CRVHDR");
    std::string key = row ? instance(*row, std::to_string(slot)) : "";
    if (key.empty()) {
        err = "model " + std::to_string(g_inst.model.number) + " has curves 1.." + std::to_string(g_inst.model.curves);
        return -1;
    }
    header = join(setting(*row, key));
    points.clear();
    auto it = g_inst.curves.find(slot);
    if (it == g_inst.curves.end())
        return 0;
    for (const CurvePoint &p : it->second) {
        char buf[80];
        // Nine significant digits show the stored values more closely than the fixed decimals of
        // the CRVPT? reply.
        snprintf(buf, sizeof buf, "%.9g,%.9g", p.units, p.temperature);
        points.push_back(buf);
    }
    return 0;
}

std::vector<std::string> inst_inputs(void)
{
    std::vector<std::string> names;
    for (const Input &in : g_inst.inputs)
        names.push_back(in.name);
    return names;
}
