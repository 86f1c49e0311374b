// Reference runner for text templates with the Sprig function library.
// Reads a JSON array of cases on standard input, each
//   {"name": "...", "text": "...", "data": <json>, "options": ["missingkey=..."]}
// and writes a JSON array of results {"out": "...", "err": "..."} in order.
// Data is decoded with encoding/json into interface{} (numbers are float64).
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"os"
	"text/template"

	"github.com/Masterminds/sprig"
)

type testCase struct {
	Name    string          `json:"name"`
	Text    string          `json:"text"`
	Data    json.RawMessage `json:"data"`
	Options []string        `json:"options"`
}

type result struct {
	Out string `json:"out"`
	Err string `json:"err"`
}

func run(c testCase) (res result) {
	defer func() {
		if r := recover(); r != nil {
			res = result{Err: fmt.Sprintf("panic: %v", r)}
		}
	}()
	name := c.Name
	if name == "" {
		name = "t"
	}
	var data interface{}
	if len(c.Data) > 0 {
		if err := json.Unmarshal(c.Data, &data); err != nil {
			return result{Err: "bad data: " + err.Error()}
		}
	}
	t := template.New(name).Funcs(sprig.TxtFuncMap())
	for _, o := range c.Options {
		t = t.Option(o)
	}
	t, err := t.Parse(c.Text)
	if err != nil {
		return result{Err: err.Error()}
	}
	var buf bytes.Buffer
	if err := t.Execute(&buf, data); err != nil {
		return result{Out: buf.String(), Err: err.Error()}
	}
	return result{Out: buf.String()}
}

func main() {
	in, err := io.ReadAll(os.Stdin)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var cases []testCase
	if err := json.Unmarshal(in, &cases); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	out := make([]result, 0, len(cases))
	for _, c := range cases {
		out = append(out, run(c))
	}
	enc := json.NewEncoder(os.Stdout)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(out); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
