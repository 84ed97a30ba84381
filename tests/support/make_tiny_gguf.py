#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF model for tests (about 2 MB).

The weights are random except where they decide the output: attention and feed-forward outputs
are zero, so each layer passes its input through and the model predicts the next token from the
previous token alone. Every token is followed by the answer token, and the answer token by the
end-of-sequence token. Greedy decoding therefore answers any prompt with exactly the answer text
and stops, which lets a test drive the real runner end to end, including the check of the answer.

Usage: make_tiny_gguf.py OUTPUT [--answer TEXT | --answer-file PATH] [--seed N]
Needs gguf-py (from the llama.cpp source) and numpy on the Python path.
"""

import argparse
import os
import sys

import numpy as np
import gguf

N_EMBD = 128
N_HEAD = 4
N_FF = 384
N_LAYER = 2
# Trained context as large as the Qwen3 models': the runner caps its context at this value, and a
# whole generation prompt (one token per byte here) must fit the program's 8192-token context.
N_CTX = 32768
LOGIT_WEIGHT = 10.0

UNK, BOS, EOS = 0, 1, 2
FIRST_BYTE = 3
ANSWER = FIRST_BYTE + 256

CHAT_TEMPLATE = (
    "{% for message in messages %}<|im_start|>{{ message['role'] }}\n"
    "{{ message['content'] }}<|im_end|>\n{% endfor %}"
    "{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}"
)


def vocabulary(answer):
    tokens = [b"<unk>", b"<s>", b"</s>"]
    types = [gguf.TokenType.UNKNOWN, gguf.TokenType.CONTROL, gguf.TokenType.CONTROL]
    for value in range(256):
        tokens.append(f"<0x{value:02X}>".encode())
        types.append(gguf.TokenType.BYTE)
    tokens.append(answer.replace(" ", "\u2581").encode("utf-8"))
    types.append(gguf.TokenType.NORMAL)
    return tokens, [0.0] * len(tokens), types


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--answer", default='{"status":"ready"}')
    parser.add_argument("--answer-file", help="read the answer from this UTF-8 file (trimmed)")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    if args.answer_file:
        with open(args.answer_file, encoding="utf-8") as source:
            args.answer = source.read().strip()

    rng = np.random.default_rng(args.seed)
    tokens, scores, types = vocabulary(args.answer)
    n_vocab = len(tokens)

    def noise(*shape):
        return (rng.standard_normal(shape) * 0.02).astype(np.float32)

    # Two directions carry the whole prediction: dimension 0 means "the answer comes next",
    # dimension 1 means "the end comes next".
    embeddings = np.zeros((n_vocab, N_EMBD), dtype=np.float32)
    embeddings[:, 0] = 1.0
    embeddings[ANSWER, 0] = 0.0
    embeddings[ANSWER, 1] = 1.0
    output = np.zeros((n_vocab, N_EMBD), dtype=np.float32)
    output[ANSWER, 0] = LOGIT_WEIGHT
    output[EOS, 1] = LOGIT_WEIGHT

    temporary = args.output + ".tmp"
    writer = gguf.GGUFWriter(temporary, "llama")
    writer.add_name("clipwise-tiny-test")
    writer.add_context_length(N_CTX)
    writer.add_embedding_length(N_EMBD)
    writer.add_block_count(N_LAYER)
    writer.add_feed_forward_length(N_FF)
    writer.add_head_count(N_HEAD)
    writer.add_head_count_kv(N_HEAD)
    writer.add_rope_dimension_count(N_EMBD // N_HEAD)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_file_type(gguf.LlamaFileType.ALL_F32)
    writer.add_tokenizer_model("llama")
    writer.add_token_list(tokens)
    writer.add_token_scores(scores)
    writer.add_token_types(types)
    writer.add_bos_token_id(BOS)
    writer.add_eos_token_id(EOS)
    writer.add_unk_token_id(UNK)
    writer.add_add_bos_token(True)
    writer.add_chat_template(CHAT_TEMPLATE)

    writer.add_tensor("token_embd.weight", embeddings)
    writer.add_tensor("output_norm.weight", np.ones(N_EMBD, dtype=np.float32))
    writer.add_tensor("output.weight", output)
    for layer in range(N_LAYER):
        prefix = f"blk.{layer}."
        writer.add_tensor(prefix + "attn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        writer.add_tensor(prefix + "attn_q.weight", noise(N_EMBD, N_EMBD))
        writer.add_tensor(prefix + "attn_k.weight", noise(N_EMBD, N_EMBD))
        writer.add_tensor(prefix + "attn_v.weight", noise(N_EMBD, N_EMBD))
        writer.add_tensor(prefix + "attn_output.weight", np.zeros((N_EMBD, N_EMBD), np.float32))
        writer.add_tensor(prefix + "ffn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        writer.add_tensor(prefix + "ffn_gate.weight", noise(N_FF, N_EMBD))
        writer.add_tensor(prefix + "ffn_up.weight", noise(N_FF, N_EMBD))
        writer.add_tensor(prefix + "ffn_down.weight", np.zeros((N_EMBD, N_FF), np.float32))

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()
    os.replace(temporary, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
