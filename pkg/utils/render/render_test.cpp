/*
 * Runs the renderer from the outside: a test builds a chain on Render(), calls Do, and compares
 * the text gathered in a string stream, or the error, with exact expected values. Input is literal
 * JSON handed over through Text, and ages are measured from the fixed instant kNow through a
 * FakeClock, so results do not depend on the day of the run. Two table tests compare one way of
 * building a table with another instead of with a literal table. The column formatters and
 * HumanDuration are also called directly, without a renderer.
 */
#include "pkg/utils/render/render.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/base/time.h"
#include "lib/text/tabwriter.h"
#include "pkg/utils/render/from_struct.h"

namespace tq::utils::render {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// 2024-03-01T12:00:00Z
const TimePoint kNow =
    TimePoint(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)) + hours(12);

// Drops any fraction of a second, so the text ends right after the seconds: kNow - seconds(90)
// gives 2024-03-01T11:58:30Z.
std::string Stamp(TimePoint t) { return FormatRFC3339(std::chrono::time_point_cast<seconds>(t)); }

// The returned function owns its text and hands out a copy per call, so it can outlive the
// argument and be called again.
ResourceInputFunc Text(std::string s) {
  return [s = std::move(s)]() -> Result<std::string> { return s; };
}

struct Output {
  std::ostringstream out;
  Result<void> result;
};

// A list answer with the cases of the column rules: a phase present, a
// phase that is null, a phase absent, a missing description.
const std::string kClusters = R"({"items":[
 {"metadata":{"name":"alpha","namespace":"ws-dev","creationTimestamp":")" +
                              Stamp(kNow - seconds(90)) + R"("},
  "spec":{"description":"first one"},"status":{"phase":"Running","status":"Success"}},
 {"metadata":{"name":"beta-long-name","namespace":"ws-ops","creationTimestamp":")" +
                              Stamp(kNow - days(400)) + R"("},
  "spec":{"description":"second"},"status":{"phase":null,"status":"Pending"}},
 {"metadata":{"name":"c","namespace":"team","creationTimestamp":"yesterday"},
  "status":{"status":"Failed"}}
]})";

TEST(RenderTable, ColumnsFallbacksAgesAndMissing) {
  FakeClock clock(kNow);
  std::ostringstream out;
  // The renderer is a temporary that lives to the end of this statement. That is long enough,
  // because the setters return references to it and the result of Do is kept by value.
  auto r = Render()
               ->Writer(&out)
               .Resource(Text(kClusters))
               .Foreach("items")
               .Printer({Column("Name", "metadata.name"), Column("Description", "spec.description"),
                         Column("Phase", "status.phase||status.status"),
                         Column("Workspace", "metadata.namespace", {NamespaceWorkspace()}),
                         Column("Age", "metadata.creationTimestamp", {Age(&clock)})})
               .Do();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // A null phase counts as found: the second row prints an empty cell and does not fall back to
  // Pending, while the third row has no phase key and takes Failed from status.status. A column is
  // as wide as its longest cell plus 4 spaces, so Name takes 14 + 4 = 18 characters because of
  // beta-long-name.
  EXPECT_EQ(out.str(),
            "NAME              DESCRIPTION    PHASE      WORKSPACE    AGE\n"
            "alpha             first one      Running    dev          90s\n"
            "beta-long-name    second                    ops          400d\n"
            "c                 Unknown        Failed     team         Invalid\n");
}

TEST(RenderTable, HeadersOffPlaceholderAndEmptyColumns) {
  std::ostringstream out;
  // D is missing from both rows and shows the placeholder, while an empty string and a null both
  // count as present and leave the cell empty. The number 1.50 is printed as 1.5, not as it was
  // written.
  auto r = Render()
               ->Writer(&out)
               .ShowHeaders(false)
               .Unknown("-")
               .Resource(Text(R"([{"a":"x","b":"","c":1.50},{"a":"yy","b":null,"c":true}])"))
               .Printer({Column("A", "a"), Column("B", "b"), Column("C", "c"), Column("D", "d")})
               .Do();
  ASSERT_TRUE(r.ok());
  // Column B is empty in every row and takes no room.
  EXPECT_EQ(out.str(),
            "x     1.5     -\n"
            "yy    true    -\n");
  // With the header line the column is kept.
  std::ostringstream with_headers;
  // The header cell B makes its column 1 + 4 = 5 wide, so the third column starts at offset 10 in
  // both lines although B has no value.
  ASSERT_TRUE(Render()
                  ->Writer(&with_headers)
                  .Resource(Text(R"([{"a":"x","b":""}])"))
                  .Printer({Column("A", "a"), Column("B", "b"), Column("C", "c")})
                  .Do()
                  .ok());
  EXPECT_EQ(with_headers.str(),
            "A    B    C\n"
            "x         Unknown\n");
}

TEST(RenderTable, HeadersAsGivenAndObjectsAsJson) {
  std::ostringstream out;
  // An object or array is shown as its JSON text, and a percent sign in a header is plain text. In
  // the output ü-x is 4 bytes but 3 characters, so 5 spaces follow it to reach the width of 8 that
  // Name sets.
  auto r =
      Render()
          ->Writer(&out)
          .DisableUpperCaseHeaders()
          .Resource(Text(R"({"name":"ü-x","labels":{"k":"v"},"list":[1,2]})"))
          .Printer({Column("Name", "name"), Column("Labels", "labels"), Column("%age", "list")})
          .Do();
  ASSERT_TRUE(r.ok());
  // A single object is one row; widths count characters, not bytes.
  EXPECT_EQ(out.str(),
            "Name    Labels       %age\n"
            "ü-x     {\"k\":\"v\"}    [1,2]\n");
}

// The table is aligned without the aligning writer when no cell holds a
// byte that writer interprets, and through it otherwise: both must print
// what the writer prints for the same lines.
TEST(RenderTable, AlignedAsTheAligningWriter) {
  struct Case {
    std::string_view name;
    std::vector<std::vector<std::string>> rows;  // a, b, c per row; "" for an empty value
  };
  const Case cases[] = {
      {"widths in characters", {{"ü-é", "x", "z"}, {"abcd", "日本語テキスト", ""}}},
      {"a middle column empty everywhere", {{"a", "", "c"}, {"aa", "", "cc"}}},
      {"empty cells in some rows", {{"", "b", ""}, {"a", "", "c"}, {"", "", ""}}},
      {"invalid UTF-8 and control bytes", {{"\xc3(", "\x01x", "y"}, {"ok", "\xff\xfe", "\r"}}},
      {"a tab inside a cell", {{"a\tb", "c", "d"}, {"e", "f", "g"}}},
      {"a line end inside a cell", {{"one\ntwo", "c", "d"}, {"e", "longer cell", "g"}}},
      {"a form feed inside a cell", {{"a\fb", "c", "d"}, {"e", "f", "g"}}},
  };
  for (const Case& c : cases) {
    // Both settings are needed: header cells keep a column that is empty in all the rows, and
    // without them that column is dropped.
    for (bool headers : {true, false}) {
      // The same rows are built twice: list is the JSON the renderer reads, and lines is the
      // separated text given straight to the writer.
      std::string list = "[";
      std::string lines = headers ? "A\tB\tC\n" : "";
      for (const auto& row : c.rows) {
        if (list.size() > 1) list += ',';
        list += "{";
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (i > 0) list += ',';
          std::string escaped;
          for (unsigned char ch : row[i]) {
            if (ch < 0x20) {
              escaped += fmt::format("\\u{:04x}", ch);
            } else {
              escaped += static_cast<char>(ch);
            }
          }
          list += fmt::format(R"("{}":"{}")", static_cast<char>('a' + i), escaped);
          // The separator depends on the cell it ends: a vertical tab after an empty cell lets the
          // writer discard a column made up of such cells, which a tab would not. The row {"a",
          // "", "c"} becomes a, tab, vertical tab, c.
          if (i > 0) lines += row[i - 1].empty() ? '\v' : '\t';
          lines += row[i];
        }
        list += "}";
        lines += '\n';
      }
      list += "]";
      std::ostringstream want;
      text::TabWriter tw(want, 0, 10, 4, ' ', text::TabWriter::kDiscardEmptyColumns);
      tw.Write(lines);
      // The writer holds text back until the column widths are known, so want is complete only
      // after Flush.
      ASSERT_TRUE(tw.Flush().ok());
      std::ostringstream out;
      // The rows above all carry a, b and c, so the placeholder for missing values cannot appear
      // and upset the comparison.
      auto r = Render()
                   ->Writer(&out)
                   .ShowHeaders(headers)
                   .Resource(Text(list))
                   .Printer({Column("A", "a"), Column("B", "b"), Column("C", "c")})
                   .Do();
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(out.str(), want.str()) << c.name << (headers ? ", headers" : "");
    }
  }
}

TEST(RenderTable, DocumentPathShowsTheRow) {
  std::ostringstream out;
  // The rows are plain strings and "." prints them whole. The second path is not treated as a
  // missing key either: its cell repeats the row instead of showing Unknown.
  auto r = Render()
               ->Writer(&out)
               .Resource(Text(R"({"workspaces":["dev","ops"]})"))
               .Foreach("workspaces")
               .Printer({Column("Workspace", "."), Column("Again", "ignored")})
               .Do();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out.str(),
            "WORKSPACE    AGAIN\n"
            "dev          dev\n"
            "ops          ops\n");
}

// Rows read in one pass for all columns print what a query per cell
// prints. A first column that is no plain key path (and empty in every
// row, so it takes no room) sends the whole table the query way.
TEST(RenderTable, OnePassRowsMatchQueriesPerCell) {
  std::string list = R"({"kind":"List","items":[)";
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(i);
    if (i) list += ',';
    // Five row shapes take turns, 60 rows of each, so the reader meets a different layout from one
    // row to the next.
    switch (i % 5) {
      case 0:
        // The annotation key contains a dot, which the column path escapes so that it does not
        // split the key in two.
        list += R"({"metadata":{"name":"a)" + n + R"(","annotations":{"corvane.io/uniqueName":"u)" +
                n + R"("}},"spec":{"n":)" + n + R"(.50}})";
        break;
      case 1:
        // The key metadata occurs twice and the name is in the second object, so a reader that
        // gave up after the first would find no name. Here spec is an array, while the N column
        // asks for keys of an object.
        list += R"({"metadata":{"labels":{}},"metadata":{"name":"dup)" + n +
                R"("},"status":{"status":"S\u00e9"},"spec":[1]})";
        break;
      case 2:
        // Spaces surround the tokens, spec.n is found and so wins over spec.list, and metadata is
        // a string with no keys below it.
        list += R"( { "spec" : { "n" : true , "list" : [ {"n":1} ] } , "metadata" : "flat" } )";
        break;
      case 3:
        // The path metadata.name meets an array here. The null phase settles the Phase cell as
        // empty, so the status with its line end is not used.
        list += R"({"metadata":[{"name":"in-array"}],"status":{"phase":null,"status":"x\ny"}})";
        break;
      default:
        list += R"("just text")";
    }
  }
  list += "]}";
  // Builds a fresh list per call, because table moves its argument into the renderer.
  auto columns = [] {
    return std::vector<PrinterColumnFunc>{
        Column("Name", "metadata.name"),
        Column("Unique", "metadata.annotations.corvane\\.io/uniqueName"),
        Column("Phase", "status.phase||status.status"),
        Column("N", "spec.n||spec.list"),
        Column("Meta", "metadata"),
    };
  };
  // Headers off and an empty placeholder are both required. The extra column of the second run
  // finds nothing, and a header or a placeholder would give it width and make the two tables
  // differ.
  auto table = [&](std::vector<PrinterColumnFunc> cols) {
    std::ostringstream out;
    auto r = Render()
                 ->Writer(&out)
                 .ShowHeaders(false)
                 .Unknown("")
                 .Resource(Text(list))
                 .Foreach("items")
                 .Printer(std::move(cols))
                 .Do();
    // A failing ASSERT returns without a value, which does not compile in a lambda that returns a
    // string, hence EXPECT.
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return out.str();
  };
  std::vector<PrinterColumnFunc> queried = columns();
  queried.insert(queried.begin(), Column("Never", "metadata.#(x==1)"));
  const std::string one_pass = table(columns());
  EXPECT_EQ(one_pass, table(std::move(queried)));
  // Equality alone would also hold if both ways lost the name in a row with two metadata keys. The
  // space after dup1 ties the match to the padded Name cell, since in JSON text a quote would
  // follow.
  EXPECT_NE(one_pass.find("dup1 "), std::string::npos);
}

TEST(RenderTable, HeaderOnlyCases) {
  struct Case {
    std::string_view name, input, foreach;
    bool headers;
    std::string_view want;
  };
  // A list that is absent, null or empty means no rows and no error, so the header is the whole
  // output, and with headers off nothing is written.
  const Case cases[] = {
      {"empty list", R"({"items":[]})", "items", true, "NAME\n"},
      {"missing list", R"({"kind":"List"})", "items", true, "NAME\n"},
      {"null list", R"({"items":null})", "items", true, "NAME\n"},
      {"null list, no headers", R"({"items":null})", "items", false, ""},
      {"empty top-level array", "[]", "", true, "NAME\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto r = Render()
                 ->Writer(&out)
                 .ShowHeaders(c.headers)
                 .Resource(Text(std::string(c.input)))
                 .Foreach(std::string(c.foreach))
                 .Printer({Column("Name", "metadata.name")})
                 .Do();
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

TEST(RenderTable, FailOnMissingPrintsEarlierRows) {
  std::ostringstream out;
  // Output and an error can come together: the header and a are written, the row without n ends
  // Do, and c is not reached.
  auto r = Render()
               ->Writer(&out)
               .FailOnMissing()
               .Resource(Text(R"([{"n":"a"},{"x":1},{"n":"c"}])"))
               .Printer({Column("N", "n")})
               .Do();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrMissingPath));
  EXPECT_EQ(r.error().Text(), "missing path");
  EXPECT_EQ(out.str(), "N\na\n");
}

TEST(RenderTable, NoColumnsPrintsNothing) {
  std::ostringstream out;
  // Without columns there is neither a header nor a row, and Do succeeds without writing even a
  // line end.
  auto r = Render()->Writer(&out).Resource(Text(R"({"a":1})")).Do();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out.str(), "");
}

TEST(RenderFormats, JsonIsTheInputByteForByte) {
  // The body holds what a careless printer would change: percent signs that look like format
  // directives, uneven spacing, 1.50 and a final line end. The column passed below has no effect
  // on this format.
  const std::string body = "{\"items\":[{\"v\":\"100%\",\"p\":\"%s %d\"}], \"n\" : 1.50}\n";
  std::ostringstream out;
  auto r =
      Render()->Writer(&out).Format("json").Resource(Text(body)).Printer({Column("V", "v")}).Do();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out.str(), body);
}

TEST(RenderFormats, Yaml) {
  std::ostringstream out;
  // Keys come out sorted, so a precedes z. The string y is quoted because YAML 1.1 readers may
  // take a bare y for a boolean, and the large number must not turn into 1e+07.
  auto r = Render()
               ->Writer(&out)
               .Format("yaml")
               .Resource(Text(R"({"z":1,"a":{"list":["x","y"],"num":10000000,"s":"100%"}})"))
               .Do();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out.str(),
            "a:\n"
            "  list:\n"
            "  - x\n"
            "  - \"y\"\n"
            "  num: 10000000\n"
            "  s: 100%\n"
            "z: 1\n");
}

TEST(RenderFormats, TemplatePrintsTheTable) {
  std::ostringstream out;
  auto r = Render()
               ->Writer(&out)
               .Format("template")
               .Resource(Text(R"({"a":"x"})"))
               .Printer({Column("A", "a")})
               .Do();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out.str(), "A\nx\n");
}

TEST(RenderFormats, EmptyInputPrintsNothing) {
  // Empty input is a success rather than invalid JSON, and it prints no header, unlike the input
  // [] which has one.
  for (std::string format : {"json", "yaml", "table", "template", ""}) {
    std::ostringstream out;
    auto r =
        Render()->Writer(&out).Format(format).Resource(Text("")).Printer({Column("A", "a")}).Do();
    ASSERT_TRUE(r.ok()) << format;
    EXPECT_EQ(out.str(), "") << format;
  }
}

// Every format refuses text that is not JSON before writing anything, YAML
// that its converter would read included.
TEST(RenderErrors, NotJsonInEveryFormat) {
  // The last input has a complete first row before its stray comma, so the check has to cover the
  // whole text before any row is written.
  const std::string_view inputs[] = {R"({"a":)", R"({"a":1} x)", "{a: 1}", "items:\n- a\n",
                                     R"({"items":[{"a":1},]})"};
  for (std::string_view format : {"json", "yaml", "table"}) {
    for (std::string_view input : inputs) {
      std::ostringstream out;
      auto result = Render()
                        ->Writer(&out)
                        .Format(std::string(format))
                        .Resource(Text(std::string(input)))
                        .Printer({Column("A", "a")})
                        .Do();
      ASSERT_FALSE(result.ok()) << format << " " << input;
      EXPECT_EQ(result.error().Text(), "invalid resource json") << format << " " << input;
      EXPECT_EQ(out.str(), "") << format << " " << input;
    }
  }
}

TEST(RenderErrors, RecordedUntilDo) {
  struct Case {
    std::string_view name;
    std::function<void(Interface&)> setup;
    std::string_view want;
  };
  std::istringstream empty_stream;
  const Case cases[] = {
      {"unknown format", [](Interface& r) { r.Format("xml"); }, "unsupported format"},
      {"no writer", [](Interface& r) { r.Writer(nullptr); }, "no writer specified"},
      {"no reader", [](Interface& r) { r.Resource(FromReader(nullptr)); }, "invalid io.Reader"},
      {"input failure",
       [](Interface& r) { r.Resource([]() -> Result<std::string> { return Error("boom"); }); },
       "boom"},
      {"bad json", [](Interface& r) { r.Resource(Text(R"({"a":)")); }, "invalid resource json"},
      {"trailing garbage", [](Interface& r) { r.Resource(Text(R"({"a":1} x)")); },
       "invalid resource json"},
      {"no name",
       [](Interface& r) {
         r.Printer({Column("A", "a"), Column("", "b")});
       },
       "invalid column: invalid column: no name"},
      {"nil formatter",
       [](Interface& r) { r.Printer({Column("A", "a", {PrinterColumnFormatter{}})}); },
       "invalid column: invalid column: formatter method is nil"},
      {"nil column", [](Interface& r) { r.Printer({PrinterColumnFunc{}}); },
       "invalid column: print column method is nil"},
      // A later failure replaces an earlier one; success never clears it.
      {"latest wins", [](Interface& r) { r.Format("xml").Writer(nullptr).Format("json"); },
       "no writer specified"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto r = Render();
    // A working writer and resource come first, so the failure stems from what setup does next.
    // The setters return no error; Do reports the recorded one.
    r->Writer(&out).Resource(Text(R"({"a":"x"})"));
    c.setup(*r);
    auto result = r->Do();
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().Text(), c.want) << c.name;
    EXPECT_EQ(out.str(), "") << c.name;
  }
  auto r = Render();
  r->Printer({Column("", "x")});
  auto err = r->Do();
  ASSERT_FALSE(err.ok());
  // Column's own failure is wrapped a second time when the renderer takes it. The payload
  // therefore holds the inner error's full text, prefix included, and the outer text shows the
  // prefix twice. A null column function fails without an inner error and shows it once.
  const auto* payload = As<ErrInvalidColumn>(err.error());
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->message, "invalid column: no name");
}

TEST(RenderInputs, FromReaderAndFromStruct) {
  std::istringstream in(R"({"a":"b"})");
  // FromReader keeps the pointer and reads when the returned function is called, so the stream
  // must still exist then.
  auto text = FromReader(&in)();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"a":"b"})");

  json::Value v = {{"html", "<a&b>"}, {"n", 1}};
  auto encoded = FromStruct(v)();
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, "{\"html\":\"\\u003ca\\u0026b\\u003e\",\"n\":1}\n");

  // The trailing line end does not make the input invalid.
  std::ostringstream out;
  auto r = Render()->Writer(&out).Resource(FromStruct(v)).Printer({Column("Html", "html")}).Do();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out.str(), "HTML\n<a&b>\n");
}

TEST(Formatters, Age) {
  FakeClock clock(kNow);
  auto age = Age(&clock);
  struct Case {
    TimePoint when;
    std::string_view want;
  };
  // A time slightly ahead of the clock is tolerated: 1 second gives 0s, but 5 seconds gives
  // <invalid>. The age 365 * 3 + 10 = 1105 days splits into 3 years and 10 days, while 400 days is
  // under two years and stays in days.
  const Case cases[] = {
      {kNow - seconds(90), "90s"}, {kNow - minutes(9), "9m"},
      {kNow - days(400), "400d"},  {kNow - days(365 * 3 + 10), "3y10d"},
      {kNow + seconds(1), "0s"},   {kNow + seconds(5), "<invalid>"},
  };
  for (const Case& c : cases) EXPECT_EQ(age(Stamp(c.when)), c.want) << Stamp(c.when);
  EXPECT_EQ(age("not a time"), "Invalid");
  EXPECT_EQ(age("Unknown"), "Invalid");
  EXPECT_EQ(age(""), "Invalid");
  // Fractions are read; a zero time saturates instead of overflowing.
  EXPECT_EQ(age(Stamp(kNow - seconds(30)).substr(0, 19) + ".75Z"), "29s");
  // The real gap exceeds 2000 years, but 64-bit nanoseconds end near 106751 days, and 106751 / 365
  // gives 292 whole years.
  EXPECT_EQ(age("0001-01-01T00:00:00Z"), "292y");
}

// The unit grows with the duration, and a second, smaller unit appears just for small counts:
// seconds below 2m, minutes and seconds below 10m, minutes below 3h, hours and minutes below 8h,
// hours below 48h, days and hours below 8d, days below 2y, years and days below 8y, then years. A
// smaller part of zero is left out, so 120 seconds is 2m.
TEST(Formatters, HumanDuration) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string_view want;
  };
  // Cases sit on both sides of the limits. Negative values are cut toward zero, so -1999 ms counts
  // as -1 second and gives 0s. A year is 365 days: 17520 hours is 730 days, or 2y, and the last
  // case is 3320 days, or 9y with 35 days dropped.
  const Case cases[] = {
      {-seconds(2), "<invalid>"},
      {-std::chrono::milliseconds(1999), "0s"},
      {seconds(0), "0s"},
      {seconds(119), "119s"},
      {seconds(120), "2m"},
      {seconds(121), "2m1s"},
      {minutes(10) - seconds(1), "9m59s"},
      {minutes(10), "10m"},
      {minutes(179), "179m"},
      {minutes(180), "3h"},
      {minutes(181), "3h1m"},
      {hours(8) - seconds(1), "7h59m"},
      {hours(8), "8h"},
      {hours(47), "47h"},
      {hours(48), "2d"},
      {hours(49), "2d1h"},
      {hours(192) - seconds(1), "7d23h"},
      {hours(192), "8d"},
      {hours(17520) - seconds(1), "729d"},
      {hours(17520), "2y"},
      {hours(17520 + 24), "2y1d"},
      {hours(70080) - seconds(1), "7y364d"},
      {hours(70080), "8y"},
      {hours(70080 + 24 * 400), "9y"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanDuration(c.d), c.want) << c.d.count();
}

TEST(Formatters, SubjectsWorkspaceDefaultIfEqualOr) {
  // The kind is lower-cased, extra keys such as workspace are ignored, and pairs are joined by a
  // space. An element of the wrong type gives None instead of an error.
  auto subjects = Subjects();
  EXPECT_EQ(
      subjects(R"([{"kind":"User","name":"ann"},{"kind":"Group","name":"ops","workspace":"w"}])"),
      "user:ann group:ops");
  for (std::string_view bad : {"[]", "Unknown", "", "null", R"({"kind":"User"})",
                               R"([{"kind":1,"name":"x"}])", R"(["x"])"}) {
    EXPECT_EQ(subjects(bad), "None") << bad;
  }

  // The prefix has to match in full, dash included: ws stays as it is, while ws- leaves an empty
  // string.
  auto ws = NamespaceWorkspace();
  EXPECT_EQ(ws("ws-team1"), "team1");
  EXPECT_EQ(ws("ws-"), "");
  EXPECT_EQ(ws("team1"), "team1");
  EXPECT_EQ(ws("ws"), "ws");

  // Default replaces an empty value and passes others through; IfEqualOr drops the value and
  // returns one of its two fixed texts.
  EXPECT_EQ(Default("none")(""), "none");
  EXPECT_EQ(Default("none")("x"), "x");
  auto current = IfEqualOr("dev", "yes", "-");
  EXPECT_EQ(current("dev"), "yes");
  EXPECT_EQ(current("prod"), "-");
}

TEST(Render, SupportedFormats) {
  // The comparison includes the order, so moving an entry in the list fails here.
  EXPECT_EQ(SupportedFormats(), (std::vector<std::string>{"json", "yaml", "table", "template"}));
}

}  // namespace
}  // namespace tq::utils::render
