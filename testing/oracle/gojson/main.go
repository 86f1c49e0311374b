// Reference JSON encoding for the writer tests. Reads a JSON array of
// {"kind": ..., "input": base64 text} from stdin and writes a JSON array of
// {"out": ..., "err": ..., "ok": ...}. Kinds: value (decode into
// interface{}, then Marshal), string (Marshal of the bytes as a string),
// float, int, uint (Marshal of the number parsed from the text).
package main

import (
	"encoding/base64"
	"encoding/json"
	"fmt"
	"io/ioutil"
	"os"
	"strconv"
)

type request struct {
	Kind  string `json:"kind"`
	Input string `json:"input"`
}

type answer struct {
	Out string `json:"out"`
	Err string `json:"err"`
	OK  bool   `json:"ok"`
}

func encode(r request) answer {
	in, err := base64.StdEncoding.DecodeString(r.Input)
	if err != nil {
		return answer{Err: "bad request: " + err.Error()}
	}
	var v interface{}
	switch r.Kind {
	case "value":
		if err := json.Unmarshal(in, &v); err != nil {
			return answer{Err: err.Error()}
		}
	case "string":
		v = string(in)
	case "float":
		f, err := strconv.ParseFloat(string(in), 64)
		if err != nil && f == 0 {
			return answer{Err: err.Error()}
		}
		v = f
	case "int":
		i, err := strconv.ParseInt(string(in), 10, 64)
		if err != nil {
			return answer{Err: err.Error()}
		}
		v = i
	case "uint":
		u, err := strconv.ParseUint(string(in), 10, 64)
		if err != nil {
			return answer{Err: err.Error()}
		}
		v = u
	default:
		return answer{Err: fmt.Sprintf("unknown kind %q", r.Kind)}
	}
	out, err := json.Marshal(v)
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
		answers[i] = encode(r)
	}
	if err := json.NewEncoder(os.Stdout).Encode(answers); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
