// Reference conversions for the YAML tests. Reads a JSON array of
// {"mode": ..., "input": base64 text} from stdin and writes a JSON array of
// {"out": ..., "err": ...}. Modes: y2j (YAMLToJSON), y2js (strict),
// j2y (JSONToYAML).
package main

import (
	"encoding/base64"
	"encoding/json"
	"fmt"
	"io/ioutil"
	"os"

	"github.com/ghodss/yaml"
)

type request struct {
	Mode  string `json:"mode"`
	Input string `json:"input"`
}

type answer struct {
	Out string `json:"out"`
	Err string `json:"err"`
	OK  bool   `json:"ok"`
}

func convert(r request) (a answer) {
	defer func() {
		if p := recover(); p != nil {
			a = answer{Err: fmt.Sprintf("panic: %v", p)}
		}
	}()
	in, err := base64.StdEncoding.DecodeString(r.Input)
	if err != nil {
		return answer{Err: "bad request: " + err.Error()}
	}
	r.Input = string(in)
	var out []byte
	switch r.Mode {
	case "y2j":
		out, err = yaml.YAMLToJSON([]byte(r.Input))
	case "y2js":
		out, err = yaml.YAMLToJSONStrict([]byte(r.Input))
	case "j2y":
		out, err = yaml.JSONToYAML([]byte(r.Input))
	default:
		err = fmt.Errorf("unknown mode %q", r.Mode)
	}
	if err != nil {
		return answer{Err: err.Error()}
	}
	return answer{Out: string(out), OK: true}
}

func main() {
	in, err := ioutil.ReadAll(os.Stdin)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var reqs []request
	if err := json.Unmarshal(in, &reqs); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	answers := make([]answer, len(reqs))
	for i, r := range reqs {
		answers[i] = convert(r)
	}
	enc := json.NewEncoder(os.Stdout)
	if err := enc.Encode(answers); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
